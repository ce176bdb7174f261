/*
 * Turns a Range header into inclusive byte positions. The text is split at its first dash, both
 * sides are parsed as optional numbers, and the result is checked against the size.
 */
#include "server/range.hpp"
#include "util/text.hpp"

#include <limits>
#include <optional>

namespace corvane::server {
namespace {

constexpr std::uint64_t MAX = std::numeric_limits<std::uint64_t>::max();

// Decimal digits only; an empty text is "absent"; values past 64 bits saturate.
struct Number {
  // `valid` with no `value` means the side was left out, which is allowed; an invalid side refuses
  // the whole header.
  bool valid = true;
  std::optional<std::uint64_t> value;
};

Number parse_number(std::string_view digits) {
  if (digits.empty()) return {};
  std::uint64_t value = 0;
  for (const char c : digits) {
    if (c < '0' || c > '9') return {false, std::nullopt};
    const std::uint64_t d = static_cast<std::uint64_t>(c - '0');
    // Checked before multiplying, so the product cannot wrap. Once at MAX the value stays there.
    value = value > (MAX - d) / 10 ? MAX : value * 10 + d;
  }
  return {true, value};
}

RangeRequest refused() {
  return {RangeRequest::Kind::refused, 0, 0};
}

}  // namespace

RangeRequest parse_range(std::string_view header, std::uint64_t size) noexcept {
  const auto text = util::trim(header);
  if (text.empty()) return {};
  constexpr std::string_view unit = "bytes=";
  if (text.substr(0, unit.size()) != unit) return refused();
  const auto range_text = text.substr(unit.size());
  const auto dash = range_text.find('-');
  if (dash == std::string_view::npos) return refused();
  const auto start = parse_number(range_text.substr(0, dash));
  const auto end = parse_number(range_text.substr(dash + 1));  // a second "-" makes it invalid
  if (!start.valid || !end.valid) return refused();
  if (!start.value && !end.value) return refused();

  if (!start.value) {  // suffix: the last N bytes
    const std::uint64_t n = *end.value;
    if (n == 0 || size == 0) return refused();
    // For 2000 bytes, "bytes=-500" gives 1500 to 1999.
    return {RangeRequest::Kind::partial, n >= size ? 0 : size - n, size - 1};
  }
  const std::uint64_t first = *start.value;
  if (first >= size) return refused();
  if (end.value && *end.value < first) return refused();
  // `size` is at least 1 here, since `first` is below it, so `size - 1` cannot wrap. For 1000
  // bytes, "bytes=900-5000" gives 900 to 999.
  const std::uint64_t last = end.value && *end.value < size - 1 ? *end.value : size - 1;
  return {RangeRequest::Kind::partial, first, last};
}

}  // namespace corvane::server
