// Percent-encoding as device APIs and the program's routes read it.

#include "util/url_text.hpp"

#include <gtest/gtest.h>

namespace corvane::util {
namespace {

TEST(UrlText, EncodesAllButWhatIsKeptAndDecodesBack) {
  struct Case {
    std::string text;
    std::string keep;
    std::string encoded;
  };
  const Case cases[] = {
      {"a b&c=d", "-._~", "a%20b%26c%3Dd"},
      {"http://10.0.0.1:80/m/a b?x=1", ":/._-~", "http://10.0.0.1:80/m/a%20b%3Fx%3D1"},
      {"Café ♫", "", "Caf%C3%A9%20%E2%99%AB"},
      {std::string("a\0b", 3), std::string("\0", 1), "a%00b"},  // NUL is never kept
      {"1,2,3", ",", "1,2,3"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(percent_encode(c.text, c.keep), c.encoded) << c.text;
    EXPECT_EQ(percent_decode(c.encoded), c.text) << c.encoded;
  }
  // Invalid or cut escapes stay as they are; "+" is no space.
  EXPECT_EQ(percent_decode("%zz%4"), "%zz%4");
  EXPECT_EQ(percent_decode("a+b%2b"), "a+b+");
  EXPECT_EQ(query_string({{"pid", "12"}, {"url", "http://h/a b"}}, ":/,._-~"),
            "pid=12&url=http://h/a%20b");
}

}  // namespace
}  // namespace corvane::util
