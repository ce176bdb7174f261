#pragma once
// Small text helpers of the remote service.

#include <cstddef>
#include <string>
#include <string_view>

namespace corvane::remote {

// Without leading and trailing ASCII blanks.
std::string_view trim(std::string_view text);

// The first `count` characters of UTF-8 text, never cutting a character in two.
std::string first_characters(std::string_view text, std::size_t count);

}  // namespace corvane::remote
