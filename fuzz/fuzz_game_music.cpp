// Console music opened and played in-process: any bytes, as a hostile file in a music folder.
#include "platform/game_music.hpp"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  try {
    auto music = corvane::platform::GameMusic::open_data(bytes, 44100);
    const int tracks = music.track_count();
    for (int track = 0; track < tracks && track < 2; ++track) {
      music.info(track);
      // A quarter of a second of each of the first tracks, fading at once.
      music.render(track, 0.25, 0.25, [](std::span<const std::int16_t>) { return true; });
    }
  } catch (const corvane::platform::GameMusicError&) {
  }
  return 0;
}
