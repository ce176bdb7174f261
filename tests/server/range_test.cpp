/*
 * Runs parse_range over a table of Range header texts and resource sizes and compares each answer
 * with a whole, partial or refused RangeRequest. A blank header asks for everything, and a range
 * reaching past the end is cut to the last byte. Reversed, multiple, malformed and unsatisfiable
 * ranges are refused.
 */
#include "server/range.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

namespace corvane::server {
namespace {

using Kind = RangeRequest::Kind;

struct Case {
  std::string header;
  std::uint64_t size;
  RangeRequest expected;
};

constexpr RangeRequest whole{Kind::whole, 0, 0};
constexpr RangeRequest refused{Kind::refused, 0, 0};
// Both ends are inclusive: "bytes=-200" of 1000 bytes starts at 1000 - 200 = 800 and ends at 999.
constexpr RangeRequest part(std::uint64_t first, std::uint64_t last) {
  return {Kind::partial, first, last};
}

TEST(ParseRange, Table) {
  const Case cases[] = {
      {"", 1000, whole},
      {"   ", 1000, whole},
      {"bytes=0-", 1000, part(0, 999)},
      {"bytes=-200", 1000, part(800, 999)},
      {"bytes=-5000", 1000, part(0, 999)},
      {"bytes=500-99999", 1000, part(500, 999)},
      {"bytes=0-0", 1000, part(0, 0)},
      {"bytes=999-", 1000, part(999, 999)},
      {"bytes=10-20", 1000, part(10, 20)},
      {" \tbytes=10-20 ", 1000, part(10, 20)},
      {"bytes=1000-", 1000, refused},
      {"bytes=5-2", 1000, refused},
      {"bytes=-0", 1000, refused},
      {"bytes=-", 1000, refused},
      {"bytes=0-1,5-6", 1000, refused},
      {"bytes = 0-1", 1000, refused},
      {"bytes=0 -1", 1000, refused},
      {"items=0-1", 1000, refused},
      {"bytes=", 1000, refused},
      {"bytes=0", 1000, refused},
      {"bytes=0-1-2", 1000, refused},
      {"bytes=+1-2", 1000, refused},
      {"bytes=a-2", 1000, refused},
      {"bytes=0-", 0, refused},
      {"bytes=-1", 0, refused},
      {"", 0, whole},
      // Numbers past 64 bits saturate instead of wrapping round.
      {"bytes=0-99999999999999999999999", 1000, part(0, 999)},
      {"bytes=99999999999999999999999-", 1000, refused},
      {"bytes=-99999999999999999999999", 1000, part(0, 999)},
      {"bytes=18446744073709551615-", std::numeric_limits<std::uint64_t>::max(), refused},
  };
  // With size 0 there is no last byte to name, so "bytes=0-" and "bytes=-1" are refused, yet an
  // empty header still gives whole.
  for (const auto& c : cases) {
    // The quotes in the message make leading and trailing blanks visible.
    EXPECT_EQ(parse_range(c.header, c.size), c.expected) << '"' << c.header << "\" size " << c.size;
  }
}

}  // namespace
}  // namespace corvane::server
