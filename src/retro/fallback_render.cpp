/*
 * Produces a temporary WAV along two separate paths. Console music is probed, its track number
 * checked and the song rendered through the platform calls, while a game stream goes through
 * ffprobe and then ffmpeg. The probe has to come first, because its stream count bounds the
 * requested subsong and its length decides where the fade starts. Subsongs arrive counted from 1
 * and are turned into zero-based indexes here. A failed probe of a stream is tolerated, but a
 * failed rendering ends in a RenderError.
 */
#include "retro/fallback_render.hpp"

#include <nlohmann/json.hpp>

#include <fmt/format.h>
#include <algorithm>
#include <cmath>
#include <system_error>

#include "platform/game_music.hpp"
#include "platform/process.hpp"
#include "platform/sound_file.hpp"
#include "retro/formats.hpp"
#include "retro/render_error.hpp"
#include "retro/tool_paths.hpp"
#include "retro/tools.hpp"
#include "util/json_read.hpp"
#include "util/language.hpp"
#include "util/utf8.hpp"

namespace corvane::retro {

namespace fs = std::filesystem;

namespace {

// Takes a JSON number or a number written as text, since ffprobe prints durations as strings such
// as "12.480000". Text with no leading number ("N/A"), zero, negative and non-finite values all
// count as unknown, so callers never compute with them.
std::optional<double> number_of(const nlohmann::json& value) {
  double number = 0;
  if (value.is_number()) {
    number = value.get<double>();
  } else if (value.is_string()) {
    const std::string& text = value.get_ref<const std::string&>();
    char* end = nullptr;
    number = std::strtod(text.c_str(), &end);
    if (end == text.c_str()) return std::nullopt;
  } else {
    return std::nullopt;
  }
  if (!std::isfinite(number) || number <= 0) return std::nullopt;
  return number;
}

// ffmpeg reads "name:" prefixes as protocols ("pipe:", "http:"): a file is always named as one.
std::string ffmpeg_input(const fs::path& file) {
  std::error_code error;
  // The error_code overload keeps a failed lookup from throwing; the path is then passed on as
  // given.
  const fs::path absolute = fs::absolute(file, error);
  return "file:" + (error ? file : absolute).string();
}

}  // namespace

void render_game_wav(const fs::path& file, std::optional<int> subsong, double seconds,
                     const fs::path& wav) {
  try {
    // A song past the last is the child's "Invalid track"; the message is the tool path's.
    const platform::GameFileInfo info = platform::probe_game_file(file.string(), SAMPLE_RATE);
    // Song 1 is track 0. With 3 tracks, song 3 becomes 2 and passes, while song 4 becomes 3 and
    // song 0 becomes -1, both refused below.
    const int track = subsong ? *subsong - 1 : 0;
    if (track < 0 || track >= info.tracks) throw RenderError(tr("conversion impossible"));
    platform::render_game_file(file.string(), track, std::max(1.0, seconds), GAME_FADE_SECONDS,
                               wav.string(), SAMPLE_RATE);
  } catch (const platform::GameMusicError& e) {
    // Removes what may have been written so far. A failed removal is ignored so that the original
    // message still reaches the caller.
    std::error_code ignored;
    fs::remove(wav, ignored);
    throw RenderError(e.what());
  }
}

std::vector<std::string> ffmpeg_stream_command(const RetroTools& tools, const fs::path& file,
                                               std::optional<int> subsong, int passes,
                                               std::optional<double> length, const fs::path& wav) {
  // "-stream_loop" counts the repeats after the first play, hence passes - 1 below: 2 passes give
  // "-stream_loop 1".
  passes = std::max(passes, STREAM_MIN_PASSES);
  std::vector<std::string> argv{tools.paths().ffmpeg.string(),
                                "-nostdin",
                                "-hide_banner",
                                "-loglevel",
                                "error",
                                "-y",
                                "-stream_loop",
                                std::to_string(passes - 1),
                                "-i",
                                ffmpeg_input(file),
                                "-map",
                                fmt::format("0:a:{}", subsong ? std::max(*subsong - 1, 0) : 0)};
  // Without a known length only this cap ends the output. With one, 100 s in 2 passes gives 200 s
  // and a fade from 190; 1000 s in 2 passes is cut to 1800 with a fade from 1790.
  double total = STREAM_MAX_SECONDS;
  if (length) {
    total = std::min(*length * passes, STREAM_MAX_SECONDS);
    // A total shorter than the fade starts fading at 0 and lasts the whole output: 3 s in 2 passes
    // fades over 6 s.
    const double start = std::max(0.0, total - STREAM_FADE_SECONDS);
    argv.insert(argv.end(),
                {"-af", fmt::format("afade=t=out:st={:.3f}:d={:.3f}", start, total - start)});
  }
  argv.insert(argv.end(),
              {"-t", fmt::format("{:.3f}", total), "-ac", "2", "-ar", std::to_string(SAMPLE_RATE),
               "-c:a", "pcm_s16le", "-f", "wav", wav.string()});
  return argv;
}

StreamProbe parse_ffprobe(std::string_view text) {
  StreamProbe probe;
  // Unreadable JSON becomes null, which is not an object, so the default probe is returned.
  const nlohmann::json info = util::read_json(text).value_or(nlohmann::json());
  if (!info.is_object()) return probe;
  int audio = 0;
  if (const auto streams = info.find("streams"); streams != info.end() && streams->is_array()) {
    for (const auto& stream : *streams) {
      if (!stream.is_object() || stream.value("codec_type", "") != "audio") continue;
      // Every audio stream is counted, but only the first one may give the length.
      if (++audio == 1) {
        if (const auto d = stream.find("duration"); d != stream.end()) probe.length = number_of(*d);
      }
    }
  }
  probe.streams = std::max(audio, 1);
  // Some files carry no usable duration on the stream itself; the container's is taken instead.
  if (!probe.length) {
    if (const auto format = info.find("format"); format != info.end() && format->is_object())
      if (const auto d = format->find("duration"); d != format->end()) probe.length = number_of(*d);
  }
  return probe;
}

StreamProbe probe_stream(const RetroTools& tools, const fs::path& file) {
  try {
    const auto result =
        run_tool({tools.paths().ffprobe.string(), "-v", "error", "-show_entries",
                  "stream=codec_type,duration:format=duration", "-of", "json", ffmpeg_input(file)},
                 std::chrono::seconds(60));
    if (result.status != 0) return {};
    return parse_ffprobe(result.out);
  } catch (const std::exception&) {
    // An empty probe still means one stream of unknown length, so ffmpeg gets its try, without a
    // fade.
    return {};
  }
}

void render_stream_wav(const RetroTools& tools, const fs::path& file, std::optional<int> subsong,
                       int loops, const fs::path& wav) {
  const StreamProbe probe = probe_stream(tools, file);
  // Checked before ffmpeg starts, because ffmpeg_stream_command would turn a subsong of 0 into the
  // first stream.
  if (subsong && (*subsong < 1 || *subsong > probe.streams))
    throw RenderError(tr("conversion impossible"));
  platform::ProcessResult result;
  try {
    result = run_tool(ffmpeg_stream_command(tools, file, subsong, loops, probe.length, wav),
                      std::chrono::seconds(900));
  } catch (const std::exception& e) {
    std::error_code ignored;
    fs::remove(wav, ignored);
    throw RenderError(e.what());
  }
  std::error_code error;
  const auto size = fs::file_size(wav, error);
  // A zero exit status is not enough. A WAV header alone takes at least 44 bytes, so a file under
  // 1024 bytes holds only a few milliseconds of sound and counts as failed.
  if (result.status != 0 || error || size < 1024) {
    std::string message = platform::last_line(result.err);
    throw RenderError(message.empty() ? tr("conversion impossible") : message);
  }
}

}  // namespace corvane::retro
