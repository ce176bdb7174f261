#pragma once
// Small text helpers of the remote service.

#include "util/utf8.hpp"

#include <cstddef>
#include <string>
#include <string_view>

namespace corvane::remote {

// Without leading and trailing ASCII blanks.
std::string_view trim(std::string_view text);

using util::first_characters;

}  // namespace corvane::remote
