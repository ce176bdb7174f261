/*
 * Trims, counts, cuts and splits text held in views, and builds SQL placeholder lists. The
 * trimming and splitting functions return views into the caller's text, which must outlive them.
 */
#include "util/text.hpp"

namespace corvane::util {

std::string_view trim(std::string_view text) noexcept {
  while (!text.empty() && is_ascii_space(text.front())) text.remove_prefix(1);
  return trim_end(text);
}

std::string_view trim_end(std::string_view text) noexcept {
  while (!text.empty() && is_ascii_space(text.back())) text.remove_suffix(1);
  return text;
}

bool is_blank(std::string_view text) noexcept {
  return trim(text).empty();
}

std::size_t character_count(std::string_view text) noexcept {
  std::size_t count = 0;
  // Counts the bytes that are not continuation bytes (10xxxxxx): "é" is C3 A9 and counts once.
  for (const char c : text) count += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return count;
}

std::string first_characters(std::string_view text, std::size_t count) {
  std::size_t end = 0;
  for (std::size_t seen = 0; end < text.size() && seen < count; ++seen) {
    // Takes the lead byte, then the continuation bytes that belong to it.
    ++end;
    while (end < text.size() && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) ++end;
  }
  return std::string(text.substr(0, end));
}

std::vector<std::string_view> split(std::string_view text, char separator, bool keep_empty) {
  std::vector<std::string_view> pieces;
  while (true) {
    const auto end = text.find(separator);
    const std::string_view piece = text.substr(0, end);
    // With keep_empty, "a,,b" gives three pieces and empty text gives one empty piece; without it,
    // two and none.
    if (keep_empty || !piece.empty()) pieces.push_back(piece);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return pieces;
}

std::string sql_placeholders(std::size_t count) {
  std::string out;
  out.reserve(count * 3);
  for (std::size_t i = 0; i < count; ++i) out += i == 0 ? "?" : ", ?";
  return out;
}

}  // namespace corvane::util
