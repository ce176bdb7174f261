#pragma once
// URL-safe Base64 ("-" and "_", no "=" padding), and strict standard Base64 ("+", "/", padded).

#include <optional>
#include <string>
#include <string_view>

namespace corvane::util {

std::string base64url_encode(std::string_view bytes);

// Accepts text with or without padding; nullopt for any other character or an impossible length.
std::optional<std::string> base64url_decode(std::string_view text);

// Standard Base64 as browsers write it (btoa): the "+" and "/" alphabet, a length that is a
// multiple of 4 and "=" only as the last one or two characters. nullopt for anything else (white
// space and URL-safe characters included).
std::optional<std::string> base64_decode(std::string_view text);

}  // namespace corvane::util
