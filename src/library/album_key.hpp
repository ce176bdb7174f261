#pragma once
// The grouping key of an album.

#include <string>
#include <string_view>

namespace corvane::library {

// Separates the two halves of an album key.
inline constexpr std::string_view ALBUM_KEY_SEPARATOR = "\x1f";

// The album artist and the album title, each put through Unicode full case folding, joined by
// U+001F: "Björk"/"BJÖRK" and "Straße"/"STRASSE" give equal keys. Two tracks are on the same album
// exactly when their keys are equal.
std::string album_key(std::string_view album_artist, std::string_view album);

}  // namespace corvane::library
