#pragma once
// UTF-8 text helpers. All results are valid UTF-8.

#include <cstddef>
#include <string>
#include <string_view>

namespace corvane::util {

// True when `text` is well-formed UTF-8.
bool is_valid_utf8(std::string_view text) noexcept;

// `text` with every ill-formed sequence replaced by U+FFFD.
std::string valid_utf8(std::string_view text);

// Bytes read as ISO-8859-1 (each byte is the code point of the same value).
std::string latin1_to_utf8(std::string_view bytes);

// Unicode full case folding ("Straße" and "STRASSE" fold alike). Ill-formed input is repaired
// first.
std::string casefold(std::string_view text);

// The first `count` characters (code points) of UTF-8 text, never cutting a character in two.
std::string first_characters(std::string_view text, std::size_t count);
// At most the first `limit` code points of valid UTF-8 text.
std::string first_code_points(std::string text, std::size_t limit);

// ASCII-only lower case, for protocol words and extensions.
std::string ascii_lower(std::string_view text);

// ASCII white space: space, tab, line feed, carriage return, form feed, vertical tab.
constexpr bool is_ascii_space(char c) noexcept {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

// `text` without the ASCII white space at its ends.
std::string_view ascii_trim(std::string_view text) noexcept;

// Takes the next line off the front of `rest`, without its "\n" or "\r\n"; `rest` keeps what
// follows.
inline std::string_view take_line(std::string_view& rest) noexcept {
  const auto end = rest.find('\n');
  std::string_view line = rest.substr(0, end);
  rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line;
}

}  // namespace corvane::util
