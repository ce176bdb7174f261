/*
 * Checks that the plain and the ordered JSON reader accept and refuse the same texts, with
 * MAX_JSON_DEPTH as the deepest nesting allowed.
 */
#include "util/json_read.hpp"

#include <gtest/gtest.h>

#include <string>

namespace corvane::util {
namespace {

// For example, depth 2 gives "[[1]]".
std::string nested(std::size_t depth, const std::string& inner = "1") {
  return std::string(depth, '[') + inner + std::string(depth, ']');
}

TEST(JsonRead, RefusesTextsNestedTooDeep) {
  struct Case {
    std::string text;
    bool read;
  };
  // Objects count as levels too: an object around an array of full depth is one level too deep.
  const Case cases[] = {
      {nested(MAX_JSON_DEPTH), true},
      {nested(MAX_JSON_DEPTH + 1), false},
      {nested(100000), false},
      {R"({"a":)" + nested(MAX_JSON_DEPTH) + "}", false},
      // Brackets inside strings, escaped quotes included, are not nesting.
      {R"(["\"[[[[", ")" + std::string(1000, '{') + R"("])", true},
      {R"({"name": [1, {"b": [2]}], "code": "123456"})", true},
      {"[1,", false},
      {"", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(read_json(c.text).has_value(), c.read) << c.text.substr(0, 80);
    EXPECT_EQ(read_ordered_json(c.text).has_value(), c.read) << c.text.substr(0, 80);
  }
  // The ordered reader keeps the order of the text; sorting by name would put "a" first.
  EXPECT_EQ(read_ordered_json(R"({"b":1,"a":2})")->begin().key(), "b");
}

}  // namespace
}  // namespace corvane::util
