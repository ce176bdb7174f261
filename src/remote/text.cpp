/*
 * Trims by narrowing a view, copying nothing, so the result is valid only while the caller's
 * characters live.
 */
#include "remote/text.hpp"

namespace corvane::remote {

std::string_view trim(std::string_view text) {
  constexpr std::string_view BLANKS = " \t\r\n\f\v";
  const auto first = text.find_first_not_of(BLANKS);
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(BLANKS);
  return text.substr(first, last - first + 1);
}

}  // namespace corvane::remote
