#pragma once
// Percent-encoding of values in the query texts that devices take and send ("pid=12&url=...").

#include <string>
#include <string_view>

namespace corvane::util {

// `text` with every byte other than ASCII letters, digits and the characters of `keep` written
// as "%XX" (upper-case hexadecimal).
std::string percent_encode(std::string_view text, std::string_view keep);

// `text` with each "%XX" made the byte it names; a "%" not followed by two hexadecimal digits
// stays as it is. "+" stays "+".
std::string percent_decode(std::string_view text);

}  // namespace corvane::util
