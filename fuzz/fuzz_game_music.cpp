// Console music opened and played through libgme, as a hostile file in a music folder would be:
// whatever libgme does with the bytes (it aborts on some), the program sees an error, never a crash.
#include "platform/game_music.hpp"

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::string file = "/tmp/corvane-fuzz-gme-" + std::to_string(::getpid());
  {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  try {
    const auto info = corvane::platform::probe_game_file(file, 44100);
    if (info.tracks > 0)
      corvane::platform::render_game_file(file, 0, 0.25, 0.25, "/dev/null", 44100, 10);
  } catch (const corvane::platform::GameMusicError&) {
  }
  return 0;
}
