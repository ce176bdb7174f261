#pragma once
// Cryptographically secure random values (OpenSSL's generator).

#include <cstdint>
#include <string>

namespace corvane::util {

// Throws std::runtime_error when the generator fails.
std::string random_bytes(std::size_t count);

// A uniformly drawn integer in [0, bound), bound > 0.
std::uint64_t random_below(std::uint64_t bound);

// `count` random bytes as URL-safe Base64 without padding.
std::string random_token(std::size_t count);

}  // namespace corvane::util
