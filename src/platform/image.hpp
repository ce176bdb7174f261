#pragma once
// Cover images: MIME type sniffing and the small JPEG copies kept in the cover cache (libvips).

#include <cstdint>
#include <string>
#include <string_view>

namespace corvane::platform {

// The image type that the data's signature shows: "image/png", "image/jpeg", "image/gif",
// "image/webp" or "image/bmp"; "application/octet-stream" for anything else.
std::string sniff_image_mime(std::string_view bytes);

struct ThumbnailOptions {
  int max_side = 600;  // pixels
  int quality = 85;    // JPEG quality
  // Images whose header announces more pixels than this are not decoded (they are kept as
  // received): decoding them would cost seconds of work per image. JPEG images are allowed 64
  // times more, since they are decoded at up to 1/8 of their size.
  std::uint64_t max_pixels = 50'000'000;
};

// The image shrunk to fit within max_side × max_side (never enlarged), transparency flattened onto
// white, encoded as JPEG. A JPEG whose larger side is already at most max_side is returned
// unchanged, and so is anything that cannot be decoded or encoded. Never throws for bad data.
// Thread-safe.
std::string make_thumbnail(std::string_view bytes, const ThumbnailOptions& options = {});

}  // namespace corvane::platform
