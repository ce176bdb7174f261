#pragma once
// Percent-encoding of URL parts and query strings, for the program's own routes and the devices'
// APIs alike.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace corvane::util {

// Every byte percent-encoded ("%2F", capital hexadecimal digits) except letters, digits and the
// characters of `keep`.
std::string percent_encode(std::string_view text, std::string_view keep = "-._~");

// The %XX escapes decoded; an invalid or cut escape stays as it is. "+" is not a space.
std::string percent_decode(std::string_view text);

// "name=value" pairs joined by "&", in the order given, each value percent-encoded with `keep`
// (names are written as they are).
std::string query_string(const std::vector<std::pair<std::string, std::string>>& arguments,
                         std::string_view keep = "-._~");

}  // namespace corvane::util
