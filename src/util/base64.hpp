#pragma once
// URL-safe Base64 ("-" and "_", no "=" padding).

#include <optional>
#include <string>
#include <string_view>

namespace corvane::util {

std::string base64url_encode(std::string_view bytes);

// Accepts text with or without padding; nullopt for any other character or an impossible length.
std::optional<std::string> base64url_decode(std::string_view text);

}  // namespace corvane::util
