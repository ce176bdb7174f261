#pragma once
// The byte range of an HTTP "Range" header: one range of the "bytes" unit, or the whole source.

#include <cstdint>
#include <string_view>

namespace corvane::server {

struct RangeRequest {
  enum class Kind {
    whole,    // no header or an empty one: send everything with 200
    partial,  // send first..last (both inclusive) with 206
    refused,  // malformed or unsatisfiable: 416
  };
  Kind kind = Kind::whole;
  std::uint64_t first = 0;
  std::uint64_t last = 0;

  bool operator==(const RangeRequest&) const = default;
};

// Judges `header` (the Range value, possibly empty) against a source of `size` bytes. Accepts only
// "bytes=" followed by an optional start, "-" and an optional end, surrounding white space aside:
// lists of ranges, other units and inner spaces are refused, as are "bytes=-", "bytes=-0", a start
// at or beyond the size, an end below the start and a suffix on an empty source. An end beyond
// the size is clipped to the last byte; a suffix longer than the source means the whole source.
// Numbers too large for 64 bits count as the largest value. Never throws.
RangeRequest parse_range(std::string_view header, std::uint64_t size) noexcept;

}  // namespace corvane::server
