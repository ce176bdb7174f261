#pragma once
// Console music rendered in-process through libgme (NSF, SPC, GBS, VGM/VGZ, HES, KSS, AY, SAP,
// GYM): the engine that plays such files when no external console tool is installed. The only place
// that holds a libgme handle.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>

struct Music_Emu;  // libgme's emulator

namespace corvane::platform {

// A file the engine cannot read or play; the message is libgme's own text.
class GameMusicError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// "libgme-0.6.3" (the version of the headers the program was built with), for the diagnostic.
std::string game_music_version();

// Whether the engine reads files with this lower-case extension (without dot): "nsf", "spc", ...
bool game_music_reads(std::string_view ext) noexcept;

// What libgme knows of one track. Texts are valid UTF-8 (Latin-1 in the file is converted).
struct GameTrackInfo {
  std::string system, game, song, author, copyright;
  std::optional<double> length;  // seconds, when the file gives the track's length
  double play_length = 0;        // seconds: the length, else intro + two loops, else 150
};

// libgme is an old emulator library whose checks abort the process on some crafted files, so the
// program never opens an outside file with it in its own process: these two run it in a child
// process, and a file that crashes or hangs libgme ends only that child (a GameMusicError here).

// What libgme reads of a file: its number of tracks and the first track's information.
struct GameFileInfo {
  int tracks = 0;
  GameTrackInfo first;
};
// Throws GameMusicError for a file libgme cannot read (or dies on, or takes over 30 s to open).
GameFileInfo probe_game_file(const std::string& path, int rate);

// Renders track `track` (0-based) of the file as GameMusic::render does, into a canonical 16-bit
// stereo WAV file at `wav`. Throws GameMusicError: libgme's message, a track out of range, a file
// it dies on, a render that takes over `limit_seconds`, or an unwritable `wav`.
void render_game_file(const std::string& path, int track, double seconds, double fade,
                      const std::string& wav, int rate, int limit_seconds = 300);

// One opened file, in this process: only for bytes the program made itself. Not thread-safe: one object per thread; several objects may run at once.
class GameMusic {
 public:
  // Reads the file (at most `limit` bytes: a larger file is refused) and opens it at `rate` Hz.
  // Throws GameMusicError for a file the engine cannot read.
  static GameMusic open_file(const std::string& path, int rate,
                             std::uint64_t limit = 32 * 1024 * 1024);
  // Opens bytes already in memory (the fuzz target's entry). Throws GameMusicError.
  static GameMusic open_data(std::string_view bytes, int rate);

  ~GameMusic();
  GameMusic(GameMusic&&) noexcept;
  GameMusic& operator=(GameMusic&&) noexcept;

  int track_count() const noexcept;
  // Throws GameMusicError when `track` is not in 0 .. track_count() - 1.
  GameTrackInfo info(int track) const;

  // Plays track `track` (0-based) for `seconds`, the last `fade` seconds fading out, and hands the
  // 16-bit interleaved stereo samples to `write` in blocks of at most 8192 frames. Stops early when
  // `write` returns false. Throws GameMusicError for a track out of range or an emulation error.
  void render(int track, double seconds, double fade,
              const std::function<bool(std::span<const std::int16_t>)>& write);

 private:
  struct Delete {
    void operator()(Music_Emu* emu) const noexcept;
  };
  explicit GameMusic(Music_Emu* emu, int rate) : emu_(emu), rate_(rate) {}
  friend GameFileInfo probe_game_file(const std::string& path, int rate);

  std::unique_ptr<Music_Emu, Delete> emu_;
  int rate_;
};

}  // namespace corvane::platform
