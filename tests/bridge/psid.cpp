// Kept apart: retro_files.hpp and audio_fixtures.hpp both define a TempDir.
#include "fixtures/retro_files.hpp"

#include <string>

namespace corvane::bridge::testing {

std::string psid_bytes(int songs, const std::string& title) {
  fixtures::PsidSpec spec;
  spec.songs = songs;
  spec.title = title;
  return fixtures::make_psid(spec);
}

}  // namespace corvane::bridge::testing
