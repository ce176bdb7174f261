#pragma once
// Message digests as lower-case hexadecimal text.

#include <string>
#include <string_view>

namespace corvane::util {

std::string sha1_hex(std::string_view data);
std::string sha256_hex(std::string_view data);
std::string md5_hex(std::string_view data);

// Lower-case hexadecimal form of raw bytes.
std::string to_hex(std::string_view bytes);

// Compares two texts in time that depends only on their lengths, for secrets.
bool constant_time_equal(std::string_view a, std::string_view b) noexcept;

}  // namespace corvane::util
