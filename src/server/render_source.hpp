#pragma once
// What the media server needs of the conversion service, as functions that start-up wires to the
// renderer (which sits above this folder: it uses the library records and the 16-bit conversion
// kept here).

#include "library/track.hpp"
#include "util/audio_source.hpp"

#include <filesystem>
#include <functional>
#include <memory>
#include <variant>
#include <vector>

namespace corvane::server {

// A retro track's audio: the path of a finished file, or a source over a conversion still running.
using Converted = std::variant<std::filesystem::path, std::unique_ptr<AudioSource>>;

// Every function may block while a conversion runs and throws retro::RenderError when it fails.
// Called from connection threads, several at once.
struct RenderSource {
  // What the track route serves for a retro track (the finished MP3, or the growing conversion of
  // a SID or Amiga song).
  std::function<Converted(const library::Track&)> source;
  // The same for the interface pages, which may get an earlier form: the rendered WAV while the
  // MP3 for the cache is still being encoded.
  std::function<Converted(const library::Track&)> early;
  // The 16-bit FLAC of a high-resolution file.
  std::function<std::filesystem::path(const library::Track&)> compat;
  // Prepares a track: with `wait`, until its conversion is finished; without, a streamed
  // conversion is only started.
  std::function<void(const library::Track&, bool wait)> warm;
  // Replaces the background conversions by these tracks (and their 16-bit versions with `compat`).
  std::function<void(const std::vector<library::Track>&, bool compat)> prefetch;
};

}  // namespace corvane::server
