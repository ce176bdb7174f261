/*
 * Opens a decoder at a position, turning its opening failure into the RenderError that the request
 * handler answers with 415, and feeds a track's fields to the 16-bit test.
 */
#include "server/pcm_source.hpp"

#include "platform/sound_file.hpp"
#include "retro/render_error.hpp"
#include "server/decoded_audio.hpp"
#include "server/hd_conversion.hpp"

namespace corvane::server {

std::unique_ptr<AudioSource> open_pcm_source(const std::filesystem::path& path, double seconds) {
  try {
    return std::make_unique<PcmFrom>(path, seconds);
  } catch (const platform::SoundFileError& e) {
    throw retro::RenderError(e.what());
  }
}

bool needs_compat_version(const library::Track& track) {
  return needs_compat(track.kind, track.path, track.sample_rate, track.bits);
}

}  // namespace corvane::server
