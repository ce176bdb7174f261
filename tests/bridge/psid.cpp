// Kept apart: retro_files.hpp and audio_fixtures.hpp both define a TempDir.
#include "fixtures/retro_files.hpp"

#include <string>

namespace corvane::bridge::testing {

std::string psid_bytes(int songs, const std::string& title) {
  fixtures::PsidFields psid;
  psid.songs = songs;
  psid.title = title;
  return fixtures::make_psid(psid);
}

}  // namespace corvane::bridge::testing
