/*
 * Checks the digest, base64url and random helpers against known texts, round trips and bounds. The
 * groups share no state, and the encoding cases go both ways through encode and decode.
 */
#include "util/base64.hpp"
#include "util/digest.hpp"
#include "util/random.hpp"

#include <gtest/gtest.h>

#include <set>

namespace corvane::util {

TEST(Digest, KnownVectors) {
  EXPECT_EQ(sha1_hex("abc"), "a9993e364706816aba3e25717850c26c9cd0d89d");
  EXPECT_EQ(sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(md5_hex(""), "d41d8cd98f00b204e9800998ecf8427e");
  EXPECT_EQ(md5_hex(std::string("a\0b", 3)), md5_hex(std::string("a\0b", 3)));
  // The embedded NUL must be hashed like other bytes; stopping at it would give the digest of "a".
  EXPECT_NE(md5_hex(std::string("a\0b", 3)), md5_hex("a"));
}

TEST(Digest, ConstantTimeEqual) {
  EXPECT_TRUE(constant_time_equal("secret", "secret"));
  EXPECT_TRUE(constant_time_equal("", ""));
  EXPECT_FALSE(constant_time_equal("secret", "secreT"));
  EXPECT_FALSE(constant_time_equal("secret", "secret2"));
}

TEST(Base64, UrlSafeWithoutPadding) {
  struct Case {
    std::string bytes, text;
  };
  // The bytes FB FF BF split into the 6-bit values 62, 63, 62, 63, which covers both characters
  // that set the URL-safe alphabet apart.
  const Case cases[] = {{"", ""},          {"f", "Zg"},         {"fo", "Zm8"},
                        {"foo", "Zm9v"},   {"foob", "Zm9vYg"},  {"\xfb\xff\xbf", "-_-_"},
                        {"fooba", "Zm9vYmE"}};
  for (const auto& c : cases) {
    EXPECT_EQ(base64url_encode(c.bytes), c.text);
    EXPECT_EQ(base64url_decode(c.text), c.bytes);
  }
  EXPECT_EQ(base64url_decode("Zg=="), "f");
  EXPECT_EQ(base64url_decode("Zm9v+"), std::nullopt);
  // One character carries 6 bits, too few for a byte.
  EXPECT_EQ(base64url_decode("Z"), std::nullopt);
}

TEST(Random, TokensDifferAndHaveTheRightLength) {
  std::set<std::string> seen;
  for (int i = 0; i < 50; ++i) seen.insert(random_token(16));
  EXPECT_EQ(seen.size(), 50u);
  EXPECT_EQ(seen.begin()->size(), 22u);  // 16 bytes -> 22 characters without padding
  EXPECT_EQ(random_bytes(0), "");
  for (int i = 0; i < 200; ++i) EXPECT_LT(random_below(7), 7u);
  // No unsigned number lies below 0, so this bound has no valid answer.
  EXPECT_THROW(random_below(0), std::invalid_argument);
}

}  // namespace corvane::util
