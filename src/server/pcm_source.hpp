#pragma once
// Where the media server meets the decoder: decoded audio from a position (the pcm route) and the
// test for the 16-bit version of high-resolution files.

#include "library/track.hpp"
#include "util/audio_source.hpp"

#include <filesystem>
#include <memory>

namespace corvane::server {

// A WAV of the file decoded from `seconds` on. Throws retro::RenderError with the decoder's
// message when the file cannot be opened or decoded.
std::unique_ptr<AudioSource> open_pcm_source(const std::filesystem::path& path, double seconds);

// Whether a track gets a 16-bit version for the speakers.
bool needs_compat_version(const library::Track& track);

}  // namespace corvane::server
