#pragma once
// Covers drawn for retro albums: an SVG picture in the colours of the machine the music belongs to.

#include <string>
#include <string_view>

namespace corvane::covers {

inline constexpr std::string_view SVG_MIME = "image/svg+xml";

// The SVG document (UTF-8) for an album of that kind ("sid", "game", "midi", ...), its title (first
// 28 characters shown) and its format name (first 6 characters shown). Never fails.
std::string retro_cover(std::string_view kind, std::string_view title, std::string_view codec);

}  // namespace corvane::covers
