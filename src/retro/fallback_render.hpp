#pragma once
// Console music and game streams on a machine without zxtune123 or vgmstream-cli: console music
// rendered in-process by libgme, game streams decoded by ffmpeg. Each writes the same temporary
// WAV that the missing tool would have written, so the conversion goes on unchanged from there.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::retro {

class RetroTools;

// Seconds of fade-out at the end of a console track rendered by libgme (its fixed fade).
inline constexpr double GAME_FADE_SECONDS = 8;
// ffmpeg knows no loop points: a stream is played at least this many times in a row...
inline constexpr int STREAM_MIN_PASSES = 2;
// ...and fades out over its last seconds, as vgmstream-cli does with "-f 10".
inline constexpr double STREAM_FADE_SECONDS = 10;
// The longest stream decode (seconds of output), like the longest module rendering.
inline constexpr double STREAM_MAX_SECONDS = 1800;

// Renders console music into a 16-bit stereo WAV at 44.1 kHz: the song `subsong` (the player's
// number, counted from 1 as zxtune123 counts; none for the file's first song), `seconds` long,
// fading out over its last GAME_FADE_SECONDS. Throws RenderError with libgme's message for a file
// it cannot read, "conversion impossible" for a song past the last.
void render_game_wav(const std::filesystem::path& file, std::optional<int> subsong, double seconds,
                     const std::filesystem::path& wav);

// The ffmpeg command that decodes audio stream `subsong` (counted from 1; the first when none)
// of `file` into `wav`, `passes` times in a row (at least STREAM_MIN_PASSES), as 16-bit stereo
// at 44.1 kHz, with a fade-out over the last STREAM_FADE_SECONDS of `length` seconds per pass
// (no fade when the length is unknown).
std::vector<std::string> ffmpeg_stream_command(const RetroTools& tools,
                                               const std::filesystem::path& file,
                                               std::optional<int> subsong, int passes,
                                               std::optional<double> length,
                                               const std::filesystem::path& wav);

// What ffprobe tells of a stream file: its number of audio streams (at least 1) and the length
// of the first one in seconds, when known. From ffprobe's JSON ("streams", "format").
struct StreamProbe {
  int streams = 1;
  std::optional<double> length;
};
StreamProbe parse_ffprobe(std::string_view json);
// Runs ffprobe on `file` (60-second time-out); an empty probe when it fails.
StreamProbe probe_stream(const RetroTools& tools, const std::filesystem::path& file);

// Decodes a game stream through ffmpeg into `wav` (see ffmpeg_stream_command; `loops` from the
// options, at least STREAM_MIN_PASSES passes). Throws RenderError: ffmpeg's last error line, or
// "conversion impossible" when it wrote no usable WAV.
void render_stream_wav(const RetroTools& tools, const std::filesystem::path& file,
                       std::optional<int> subsong, int loops, const std::filesystem::path& wav);

}  // namespace corvane::retro
