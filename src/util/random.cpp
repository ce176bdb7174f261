/*
 * Draws bytes from OpenSSL and builds integers and text tokens on them; a generator failure in
 * random_bytes() passes through the other two as an exception.
 */
#include "util/random.hpp"

#include "util/base64.hpp"

#include <openssl/rand.h>

#include <cstring>
#include <limits>
#include <stdexcept>

namespace corvane::util {

std::string random_bytes(std::size_t count) {
  std::string out(count, '\0');
  if (count > 0 &&
      RAND_bytes(reinterpret_cast<unsigned char*>(out.data()), static_cast<int>(count)) != 1)
    throw std::runtime_error("secure random generator failed");
  return out;
}

std::uint64_t random_below(std::uint64_t bound) {
  if (bound == 0) throw std::invalid_argument("random_below: empty range");
  // Rejection sampling keeps the draw unbiased.
  const std::uint64_t limit = std::numeric_limits<std::uint64_t>::max() -
                              std::numeric_limits<std::uint64_t>::max() % bound;
  // For bound 10 the limit is 18446744073709551610, a multiple of 10. The few values from there up
  // are drawn again, as they would favour the remainders 0 to 5.
  for (;;) {
    std::uint64_t v = 0;
    const std::string bytes = random_bytes(sizeof v);
    std::memcpy(&v, bytes.data(), sizeof v);
    if (v < limit) return v % bound;
  }
}

std::string random_token(std::size_t count) { return base64url_encode(random_bytes(count)); }

}  // namespace corvane::util
