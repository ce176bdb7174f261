#pragma once
// Plain text helpers: ASCII white space, cutting UTF-8 text, splitting and SQL lists.
// White space is ASCII only (never the locale's idea of it): space, tab, line feed, carriage
// return, form feed, vertical tab.

#include <algorithm>
#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::util {

constexpr bool is_ascii_space(char c) noexcept {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

// `text` without the white space at its ends.
std::string_view trim(std::string_view text) noexcept;
// `text` without the white space at its end.
std::string_view trim_end(std::string_view text) noexcept;

// True when `text` is empty or only white space.
bool is_blank(std::string_view text) noexcept;

// How many characters (code points) UTF-8 text holds.
std::size_t character_count(std::string_view text) noexcept;

// The first `count` characters (code points) of UTF-8 text, never cutting a character in two.
std::string first_characters(std::string_view text, std::size_t count);

// The pieces of `text` between `separator`s; empty pieces are kept only when `keep_empty`.
// The views point into `text`.
std::vector<std::string_view> split(std::string_view text, char separator, bool keep_empty = false);

// Takes the next line off the front of `rest`, without its "\n" or "\r\n"; `rest` keeps what
// follows.
inline std::string_view take_line(std::string_view& rest) noexcept {
  const auto end = rest.find('\n');
  std::string_view line = rest.substr(0, end);
  rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line;
}

// "?, ?, ?": `count` SQL parameter placeholders for an "IN (…)" list.
std::string sql_placeholders(std::size_t count);

// Calls `each` with consecutive slices of `items`, at most `per_batch` (above 0) items each, in
// order: a long "IN (…)" list goes to the database in several statements.
template <class T, class Each>
void for_each_batch(std::span<const T> items, std::size_t per_batch, Each&& each) {
  for (std::size_t start = 0; start < items.size(); start += per_batch)
    each(items.subspan(start, std::min(per_batch, items.size() - start)));
}

}  // namespace corvane::util
