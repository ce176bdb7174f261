#include "platform/image.hpp"

#include <vips/vips.h>

#include <algorithm>
#include <memory>
#include <mutex>

#include "util/log.hpp"

namespace corvane::platform {

namespace {

// libvips is initialised once per process, by the first thread that needs it.
bool vips_ready() {
  static std::once_flag once;
  static bool ready = false;
  std::call_once(once, [] {
    if (VIPS_INIT("corvane") == 0) {
      vips_cache_set_max(0);  // files change under the same names: never reuse decoded images
      // Decoder warnings (truncated files and the like) go to the program log, not to stderr.
      g_log_set_handler(
          "VIPS",
          static_cast<GLogLevelFlags>(G_LOG_LEVEL_WARNING | G_LOG_LEVEL_MESSAGE | G_LOG_LEVEL_INFO |
                                      G_LOG_LEVEL_DEBUG),
          [](const gchar*, GLogLevelFlags, const gchar* message, gpointer) {
            log().debug("vips : {}", message ? message : "");
          },
          nullptr);
      ready = true;
    }
  });
  return ready;
}

struct ImageDeleter {
  void operator()(VipsImage* image) const noexcept { g_object_unref(image); }
};
using Image = std::unique_ptr<VipsImage, ImageDeleter>;

struct GFree {
  void operator()(void* p) const noexcept { g_free(p); }
};

// Runs one step that produces a new image; empty on failure.
template <typename Step>
Image then(const Image& in, Step step) {
  VipsImage* out = nullptr;
  if (!in || step(in.get(), &out) != 0) return nullptr;
  return Image(out);
}

bool is_jpeg_loader(const char* loader) {
  return std::string_view(loader).starts_with("VipsForeignLoadJpeg");
}

std::string thumbnail_or_empty(std::string_view bytes, const ThumbnailOptions& options) {
  const char* loader = vips_foreign_find_load_buffer(bytes.data(), bytes.size());
  if (!loader) return {};
  const bool jpeg = is_jpeg_loader(loader);

  // Reading the header costs nothing; the pixels are decoded only by the thumbnail step.
  Image header(vips_image_new_from_buffer(bytes.data(), bytes.size(), "", "access",
                                          VIPS_ACCESS_SEQUENTIAL, nullptr));
  if (!header) return {};
  const auto width = static_cast<std::uint64_t>(vips_image_get_width(header.get()));
  const auto height = static_cast<std::uint64_t>(vips_image_get_height(header.get()));
  if (width == 0 || height == 0) return {};
  if (jpeg && std::max(width, height) <= static_cast<std::uint64_t>(options.max_side)) {
    return std::string(bytes);
  }
  const std::uint64_t limit = jpeg ? options.max_pixels * 64 : options.max_pixels;
  if (width * height > limit) return {};
  header.reset();

  // Shrink-on-load: JPEG decodes at a reduced scale, other formats stream through the shrink.
  // A truncated file counts as undecodable rather than giving a picture with a grey part.
  VipsImage* raw = nullptr;
  if (vips_thumbnail_buffer(const_cast<char*>(bytes.data()), bytes.size(), &raw, options.max_side,
                            "height", options.max_side, "size", VIPS_SIZE_DOWN, "option_string",
                            "fail_on=truncated", nullptr) != 0) {
    return {};
  }
  Image image(raw);
  image = then(image, [](VipsImage* in, VipsImage** out) {
    return vips_colourspace(in, out, VIPS_INTERPRETATION_sRGB, nullptr);
  });
  if (image && vips_image_hasalpha(image.get())) {
    image = then(image, [](VipsImage* in, VipsImage** out) {
      double white[] = {255, 255, 255};
      VipsArrayDouble* background = vips_array_double_new(white, 3);
      const int result = vips_flatten(in, out, "background", background, nullptr);
      vips_area_unref(VIPS_AREA(background));
      return result;
    });
  }
  image = then(image, [](VipsImage* in, VipsImage** out) {
    return vips_cast(in, out, VIPS_FORMAT_UCHAR, nullptr);
  });
  if (!image) return {};

  void* buffer = nullptr;
  size_t length = 0;
  if (vips_jpegsave_buffer(image.get(), &buffer, &length, "Q", options.quality, nullptr) != 0) {
    return {};
  }
  std::unique_ptr<void, GFree> owned(buffer);
  return std::string(static_cast<const char*>(buffer), length);
}

}  // namespace

std::string sniff_image_mime(std::string_view bytes) {
  if (bytes.starts_with("\x89PNG\r\n\x1a\n")) return "image/png";
  if (bytes.starts_with("\xff\xd8\xff")) return "image/jpeg";
  if (bytes.starts_with("GIF87a") || bytes.starts_with("GIF89a")) return "image/gif";
  if (bytes.size() >= 12 && bytes.starts_with("RIFF") && bytes.substr(8, 4) == "WEBP")
    return "image/webp";
  if (bytes.starts_with("BM")) return "image/bmp";
  return "application/octet-stream";
}

std::string make_thumbnail(std::string_view bytes, const ThumbnailOptions& options) {
  if (bytes.empty() || !vips_ready()) return std::string(bytes);
  std::string result = thumbnail_or_empty(bytes, options);
  vips_error_clear();
  if (result.empty()) return std::string(bytes);
  return result;
}

}  // namespace corvane::platform
