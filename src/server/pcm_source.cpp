#include "server/pcm_source.hpp"

#include "retro/render_error.hpp"

namespace corvane::server {

// The decoder is not part of this build yet: decoded audio is unavailable and no file gets a
// 16-bit version.
std::unique_ptr<AudioSource> open_pcm_source(const std::filesystem::path&, double) {
  throw retro::RenderError("decoder unavailable");
}

bool needs_compat_version(const library::Track&) {
  return false;
}

}  // namespace corvane::server
