#include "remote/text.hpp"

namespace corvane::remote {

std::string_view trim(std::string_view text) {
  constexpr std::string_view BLANKS = " \t\r\n\f\v";
  const auto first = text.find_first_not_of(BLANKS);
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(BLANKS);
  return text.substr(first, last - first + 1);
}

std::string first_characters(std::string_view text, std::size_t count) {
  std::size_t end = 0;
  for (std::size_t seen = 0; end < text.size() && seen < count; ++seen) {
    ++end;
    while (end < text.size() && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) ++end;
  }
  return std::string(text.substr(0, end));
}

}  // namespace corvane::remote
