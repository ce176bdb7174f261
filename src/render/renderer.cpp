#include "render/renderer.hpp"

#include "retro/fallback_render.hpp"
#include "retro/tags_common.hpp"

#include "platform/process.hpp"
#include "platform/sound_file.hpp"
#include "render/cache_names.hpp"
#include "retro/classify.hpp"
#include "retro/conversion_jobs.hpp"
#include "retro/encode.hpp"
#include "retro/formats.hpp"
#include "server/file_source.hpp"
#include "server/hd_conversion.hpp"
#include "util/file.hpp"
#include "util/language.hpp"
#include "util/thread_name.hpp"

#include <algorithm>
#include <cmath>
#include <csignal>
#include <utility>

namespace corvane::render {
namespace fs = std::filesystem;

namespace {

constexpr std::uintmax_t MIN_MODULE_WAV = 64;
constexpr std::uintmax_t MIN_TOOL_WAV = 1024;
// The lock file through which renderers of running programs sharing a cache see each other.
constexpr std::string_view IN_USE_FILE = ".in-use";
// Bytes per second of the tools' output: 16-bit stereo at 44.1 kHz; a game stream may hold up to
// 5.1 channels at 48 kHz.
constexpr double STEREO_BYTES = 44100 * 4;
constexpr double STREAM_BYTES = 48000 * 6 * 2;
constexpr double HEADER_ROOM = 64 * 1024;
// Below this much free space on the cache's disk, a file just written may have been cut without
// the tool or the encoder saying so (the encoder's last bytes are written unchecked).
constexpr std::uintmax_t MIN_FREE_SPACE = 1024 * 1024;

bool whole_file_kind(std::string_view kind) {
  return kind == "module" || kind == "game" || kind == "stream" || kind == "midi";
}

bool streamed_kind(std::string_view kind) {
  return kind == "sid" || kind == "amiga";
}

bool is_retro_kind(std::string_view kind) {
  return whole_file_kind(kind) || streamed_kind(kind);
}

template <class T>
T read_or(const std::function<T()>& reader, T fallback) {
  if (!reader) return fallback;
  try {
    return reader();
  } catch (const std::exception&) {
    return fallback;
  }
}

void remove_quietly(const fs::path& path) noexcept {
  std::error_code ignored;
  fs::remove(path, ignored);
}

// Runs its action when it goes out of scope.
template <class Action>
class AtExit {
 public:
  explicit AtExit(Action action) : action_(std::move(action)) {}
  ~AtExit() { action_(); }
  AtExit(const AtExit&) = delete;
  AtExit& operator=(const AtExit&) = delete;

 private:
  Action action_;
};

// Python's round(): to the nearest whole number, a half to the even neighbour.
long long round_even(double value) {
  return static_cast<long long>(std::nearbyint(value));
}

double longest_seconds(std::string_view kind) {
  if (kind == "midi") return retro::MAX_MIDI_SECONDS;
  if (kind == "stream") return retro::MAX_STREAM_SECONDS;
  if (kind == "sid") return retro::MAX_SID_SECONDS;
  if (kind == "module") return retro::MAX_MODULE_SECONDS;
  return retro::MAX_GAME_SECONDS;
}

// The most a tool may write for one conversion of `kind`: the track as long as its tags say (never
// beyond the longest of its kind, the longest when unknown; a module always gets the longest, as
// openmpt123 is told), with a quarter and half a minute to spare for fades and rounding.
std::uint64_t output_cap(std::string_view kind, double duration, int loops) {
  double seconds = retro::bounded_seconds(duration, longest_seconds(kind));
  if (seconds <= 0 || kind == "module") seconds = longest_seconds(kind);
  // vgmstream-cli plays its own loops, and the length it reports holds two.
  if (kind == "stream") seconds *= std::max(loops, 2) / 2.0;
  const double rate = kind == "stream" ? STREAM_BYTES : STEREO_BYTES;
  return static_cast<std::uint64_t>(HEADER_ROOM + (seconds * 1.25 + 30) * rate);
}

// The seconds console music is rendered for: its length, at least 1, at most the longest.
long long game_seconds(double duration) {
  return std::clamp(round_even(retro::bounded_seconds(duration, retro::MAX_GAME_SECONDS)), 1LL,
                    static_cast<long long>(retro::MAX_GAME_SECONDS));
}

retro::RenderError output_too_long() {
  return retro::RenderError(tr("conversion arrêtée : le rendu dépasse la durée du morceau"));
}

// Throws when the disk of `folder` is (nearly) full.
void check_space(const fs::path& folder) {
  std::error_code ec;
  const auto space = fs::space(folder, ec);
  if (!ec && space.available < MIN_FREE_SPACE)
    throw retro::RenderError(tr("espace disque insuffisant pour la conversion"));
}

// Throws when `part`, just written, may have been cut by a full disk: nothing in it, or its disk
// (nearly) full.
void check_written(const fs::path& part) {
  check_space(part.parent_path());
  if (size_or_zero(part) == 0)
    throw retro::RenderError(tr("espace disque insuffisant pour la conversion"));
}

}  // namespace

bool has_midi_signature(const fs::path& path) {
  const std::string head = util::read_head(path, 12).value_or("");
  const std::string_view bytes = head;
  auto at = [&](std::size_t offset, std::string_view magic) {
    return bytes.size() >= offset + magic.size() && bytes.substr(offset, magic.size()) == magic;
  };
  return at(0, "MThd") || (at(0, "RIFF") && at(8, "RMID")) || at(0, "HMI-MIDI") ||
         at(0, "HMIMIDIP") || (at(0, "FORM") && (at(8, "XDIR") || at(8, "XMID")));
}

Renderer::Renderer(retro::RetroTools& tools, fs::path cache, RendererSettings settings)
    : tools_(tools),
      cache_(std::move(cache)),
      legacy_(cache_ / "legacy"),
      hd_(cache_ / "hd"),
      settings_(std::move(settings)),
      slots_(settings_.max_conversions) {
  fs::create_directories(legacy_);
  fs::create_directories(hd_);
  // Leftovers of an older layout that kept its files in the cache folder itself.
  std::error_code ec;
  for (fs::directory_iterator it(cache_, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code e;
    if (it->is_regular_file(e) && it->path().filename() != IN_USE_FILE) fs::remove(it->path(), e);
  }
  // Temporary files are leftovers of a killed program only when no other program converts here.
  const auto in_use = cache_ / IN_USE_FILE;
  if (platform::FileLock::try_lock(in_use, platform::FileLock::Mode::exclusive)) {
    remove_temporaries(legacy_);
    remove_temporaries(hd_);
  }
  in_use_ = platform::FileLock::lock(in_use, platform::FileLock::Mode::shared);
  worker_ = std::jthread([this](std::stop_token stop) { worker(std::move(stop)); });
}

Renderer::~Renderer() {
  stop();
}

void Renderer::stop() noexcept {
  stop_.request_stop();  // kills the tools run through run()
  worker_.request_stop();
  queue_cv_.notify_all();
  stop_jobs();
  {
    std::lock_guard lock(guard_);
    changed_.notify_all();
  }
  if (worker_.joinable()) worker_.join();
  threads_.join_all();
  // The jobs' process handles reap their (killed) processes as they go.
  std::lock_guard lock(guard_);
  sid_jobs_.clear();
  amiga_jobs_.clear();
}

void Renderer::check_running() const {
  if (stop_.stop_requested()) throw retro::RenderError(tr("conversion indisponible"));
}

// ---- Settings ----

retro::LegacyOptions Renderer::options() const {
  // The reader's record is validated again, so a reader that hands raw values cannot break the
  // cache names or the tools' command lines.
  const auto raw = read_or(settings_.options, retro::LEGACY_DEFAULTS);
  return retro::legacy_options(nlohmann::json{{"clock", raw.clock},
                                              {"led", raw.led},
                                              {"reverse", raw.reverse},
                                              {"wide", raw.wide},
                                              {"loops", raw.loops}});
}

int Renderer::loop_seconds() const {
  return read_or(settings_.loop_seconds, 300);
}

retro::LegacyDsp Renderer::dsp(std::string_view kind, int rate, int channels) const {
  const auto o = options();
  const bool swap = (kind == "module" || kind == "amiga") && o.reverse;
  return retro::LegacyDsp(rate, channels, swap, o.wide, kind == "module" && o.led == "on");
}

bool Renderer::_needs_dsp(std::string_view kind) const {
  const auto o = options();
  return o.wide || ((kind == "module" || kind == "amiga") && o.reverse);
}

void Renderer::set_on_duration(std::function<void(std::int64_t, double)> callback) {
  std::lock_guard lock(guard_);
  on_duration_ = std::move(callback);
}

void Renderer::report_duration(const library::Track& track, double seconds) const {
  std::function<void(std::int64_t, double)> callback;
  {
    std::lock_guard lock(guard_);
    callback = on_duration_;
  }
  if (!callback || track.id == 0) return;
  try {
    callback(track.id, seconds);
  } catch (const std::exception&) {
    // A value the library refuses (it checks its own input) is not worth failing a conversion.
  }
}

// ---- Cache ----

fs::path Renderer::output_path(const library::Track& track) const {
  return legacy_ / (digest_name(output_name_text(track, options())) + ".mp3");
}

fs::path Renderer::temp_path(const fs::path& out, std::string_view ext) const {
  return out.parent_path() / (out.stem().string() + std::string(ext));
}

std::shared_ptr<std::mutex> Renderer::output_lock(const std::string& name) {
  std::lock_guard lock(guard_);
  auto& entry = locks_[name];
  if (!entry) entry = std::make_shared<std::mutex>();
  return entry;
}

CacheUsage Renderer::usage() const {
  return {folder_bytes(legacy_), folder_bytes(hd_)};
}

int Renderer::clear_legacy() {
  return clear_folder(legacy_);
}

void Renderer::trim() {
  _trim(legacy_, read_or(settings_.max_mb, 1024));
}

void Renderer::_trim(const fs::path& folder, std::int64_t limit_mb) const {
  trim_folder(folder, limit_mb);
}

// ---- Tools ----

ConversionSlots::Slot Renderer::slot(Priority priority) {
  auto held = slots_.acquire(priority, stop_.get_token());
  if (!held.held()) throw retro::RenderError(tr("conversion indisponible"));
  return held;
}

platform::ProcessResult Renderer::run(const std::vector<std::string>& argv,
                                      std::chrono::seconds timeout, const fs::path& cwd,
                                      std::uint64_t max_file) {
  platform::RunOptions options;
  options.timeout = timeout;
  options.cwd = cwd;
  options.stop = stop_.get_token();
  options.max_file_size = max_file;
  try {
    return platform::run_process(argv, options);
  } catch (const std::exception& e) {
    // A tool that cannot start, runs past its time or is stopped at shutdown.
    throw retro::RenderError(e.what());
  }
}

void Renderer::encode(const fs::path& source, const fs::path& out, std::string_view kind, bool raw,
                      int repeat) const {
  const auto part = temp_path(out, ".part.mp3");
  try {
    // A tool that met a full disk may have ended without saying so, its output cut.
    check_space(out.parent_path());
    retro::audio_to_mp3(
        source, part, [this, kind](int rate, int channels) { return dsp(kind, rate, channels); },
        raw, repeat);
    check_written(part);
    fs::rename(part, out);
  } catch (const retro::RenderError&) {
    remove_quietly(part);
    throw;
  } catch (const std::exception& e) {
    remove_quietly(part);
    throw retro::RenderError(tr("conversion MP3 impossible : {msg}", {{"msg", e.what()}}));
  }
}

std::shared_ptr<WavProgress> Renderer::wav_started(const std::string& name, const fs::path& wav) {
  remove_quietly(wav);  // a leftover of a cut conversion must not be read as this one
  auto progress = std::make_shared<WavProgress>(wav);
  std::lock_guard lock(guard_);
  progress_[name] = progress;
  changed_.notify_all();
  return progress;
}

void Renderer::wav_complete(WavProgress& progress) {
  std::lock_guard lock(guard_);
  progress.complete = true;
  changed_.notify_all();
}

void Renderer::wav_retired(const std::string& name, WavProgress* progress) {
  std::lock_guard lock(guard_);
  if (progress) progress->retired = true;
  if (auto it = progress_.find(name); it != progress_.end() && it->second.get() == progress)
    progress_.erase(it);
  changed_.notify_all();
}

bool Renderer::finished_locked(const fs::path& out) {
  check_running();
  if (!is_finished_file(out)) return false;
  touch(out);
  return true;
}

fs::path Renderer::render_module(const library::Track& track, Priority priority) {
  const auto out = output_path(track);
  const auto name = out.filename().string();
  auto lock = output_lock(name);
  std::lock_guard converting(*lock);
  if (finished_locked(out)) return out;
  const auto wav = temp_path(out, ".part.wav");
  const auto o = options();
  std::vector<std::string> argv{tools_.paths().openmpt.string(), "--batch", "--quiet"};
  for (auto& arg : tools_.openmpt_banner_args()) argv.push_back(arg);
  for (std::string arg : {"--no-float", "--samplerate", "44100", "--repeat"}) argv.push_back(arg);
  argv.push_back(std::to_string(o.loops - 1));
  for (std::string arg : {"--end-time", "1800", "--force", "-o"}) argv.push_back(arg);
  argv.push_back(wav.string());
  argv.push_back("--");
  argv.push_back(track.path);

  // Early readers may take the tool's WAV when it is what the MP3 will hold (no treatment).
  std::shared_ptr<WavProgress> progress;
  if (!dsp("module", 44100, 2).active()) progress = wav_started(name, wav);
  // The WAV is retired and deleted in every case, also after a start failure or a time-out.
  const AtExit cleanup([&] {
    wav_retired(name, progress.get());
    remove_quietly(wav);
  });

  const auto held = slot(priority);
  const auto cap = output_cap("module", track.duration, o.loops);
  const auto result = run(argv, settings_.openmpt_timeout, {}, cap);
  if (result.status == -SIGXFSZ || size_or_zero(wav) >= cap) throw output_too_long();
  if (result.status != 0 || size_or_zero(wav) < MIN_MODULE_WAV) {
    const auto line = platform::last_line(result.err);
    throw retro::RenderError(line.empty() ? "conversion impossible" : line);
  }
  if (progress) wav_complete(*progress);
  encode(wav, out, "module", false, 1);
  return out;
}

std::pair<std::vector<std::string>, int> Renderer::_tool_command(const library::Track& track,
                                                                 const fs::path& wav) const {
  const auto n = retro::real_subsong(track.subsong, track.sub_offset);
  const int loops = options().loops;
  const auto& paths = tools_.paths();
  const std::string ext = retro::extension_of(track.path);
  // Without zxtune123, console music is rendered in-process (an empty command, see render_tool).
  if (track.kind == "game" && tools_.game_in_process(ext)) return {{}, loops};
  if (track.kind == "stream" && tools_.stream_through_ffmpeg(ext)) {
    const retro::StreamProbe probe = retro::probe_stream(tools_, track.path);
    if (n && (*n < 1 || *n > probe.streams)) throw retro::RenderError(tr("conversion impossible"));
    return {retro::ffmpeg_stream_command(tools_, track.path, n, loops, probe.length, wav), 1};
  }
  if (track.kind == "game") {
    const long long seconds = game_seconds(track.duration);
    const std::string target = n ? track.path + "?#" + std::to_string(*n) : track.path;
    return {{paths.zxtune.string(), "--wav", "filename=" + temp_path(wav, "").stem().string(),
             "--core-options", "plugins.default_duration=" + std::to_string(seconds), "--quiet",
             target},
            loops};
  }
  if (track.kind == "stream") {
    std::vector<std::string> argv{paths.vgmstream.string(),           "-o", wav.string(), "-l",
                                  std::to_string(std::max(loops, 2)), "-f", "10"};
    if (n) {
      argv.push_back("-s");
      argv.push_back(std::to_string(*n));
    }
    argv.push_back(track.path);
    return {argv, 1};
  }
  const auto config = tools_.midi_config();
  return {{paths.wildmidi.string(), "-c", config ? config->string() : std::string(), "-o",
           wav.string(), "-r", "44100", track.path},
          loops};
}

fs::path Renderer::render_tool(const library::Track& track, Priority priority) {
  const auto out = output_path(track);
  const auto name = out.filename().string();
  auto lock = output_lock(name);
  std::lock_guard converting(*lock);
  if (finished_locked(out)) return out;
  // wildmidi answers a file it cannot read with a short silent WAV and success.
  if (track.kind == "midi" && !has_midi_signature(track.path))
    throw retro::RenderError(tr("conversion impossible"));
  const auto wav = temp_path(out, ".part.wav");
  const auto [argv, repeat] = _tool_command(track, wav);

  std::shared_ptr<WavProgress> progress;
  if (repeat == 1 && !dsp(track.kind, 44100, 2).active()) progress = wav_started(name, wav);
  // The WAV is retired and deleted in every case, also after a start failure or a time-out.
  const AtExit cleanup([&] {
    wav_retired(name, progress.get());
    remove_quietly(wav);
  });

  const auto held = slot(priority);
  platform::ProcessResult result;
  if (argv.empty()) {
    retro::render_game_wav(track.path, retro::real_subsong(track.subsong, track.sub_offset),
                           static_cast<double>(game_seconds(track.duration)), wav);
  } else {
    const auto cap = output_cap(track.kind, track.duration, options().loops);
    result = run(argv, settings_.tool_timeout, legacy_, cap);
    if (result.status == -SIGXFSZ || size_or_zero(wav) >= cap) throw output_too_long();
  }
  if (size_or_zero(wav) < MIN_TOOL_WAV) {
    auto line = platform::last_line(result.err);
    if (line.empty()) line = platform::last_line(result.out);
    throw retro::RenderError(line.empty() ? tr("conversion impossible") : line);
  }
  double seconds = 0;
  try {
    platform::SoundReader reader(wav);
    if (reader.sample_rate() > 0)
      seconds = static_cast<double>(reader.frames()) / reader.sample_rate();
  } catch (const std::exception& e) {
    throw retro::RenderError(tr("conversion MP3 impossible : {msg}", {{"msg", e.what()}}));
  }
  if (progress) wav_complete(*progress);
  encode(wav, out, track.kind, false, repeat);
  if (std::abs(seconds - track.duration) > 1) report_duration(track, seconds);
  return out;
}

// ---- Operations ----

fs::path Renderer::render(const library::Track& track) {
  return render_as(track, Priority::interactive);
}

fs::path Renderer::render_as(const library::Track& track, Priority priority) {
  check_running();
  fs::path out;
  if (streamed_kind(track.kind)) return job_render(track, priority);
  if (track.kind == "module")
    out = render_module(track, priority);
  else if (whole_file_kind(track.kind))
    out = render_tool(track, priority);
  else
    throw retro::RenderError(tr("conversion indisponible"));
  trim();
  return out;
}

server::Converted Renderer::source(const library::Track& track) {
  check_running();
  if (whole_file_kind(track.kind)) return render(track);
  const auto out = output_path(track);
  if (is_finished_file(out)) {
    touch(out);
    return out;
  }
  if (_needs_dsp(track.kind) || (track.kind == "amiga" && options().loops > 1))
    return render(track);
  return job_source(track);
}

server::Converted Renderer::early(const library::Track& track) {
  check_running();
  if (!whole_file_kind(track.kind)) return source(track);
  const auto out = output_path(track);
  const auto name = out.filename().string();
  // Set by the conversion this call starts itself, when none is under way.
  struct Attempt {
    bool finished = false;
    std::string error;
  };
  std::shared_ptr<Attempt> mine;
  const auto deadline = std::chrono::steady_clock::now() + settings_.early_wait;
  std::unique_lock lock(guard_);
  for (;;) {
    if (stop_.stop_requested()) throw retro::RenderError(tr("conversion indisponible"));
    if (is_finished_file(out)) {
      lock.unlock();
      touch(out);
      return out;
    }
    if (auto it = progress_.find(name); it != progress_.end()) {
      // A whole WAV is served as a file (seekable); the WAV is deleted only after its entry is
      // gone, so it can be opened here, and the open file stays readable after the deletion.
      if (it->second->complete) return std::make_unique<server::FileSource>(it->second->wav);
      // A long render is streamed while it grows, so the first sound does not wait for its end.
      if (std::chrono::steady_clock::now() >= deadline)
        return std::make_unique<GrowingWav>(it->second);
      changed_.wait_until(lock, deadline);
      continue;
    }
    if (mine && mine->finished) {
      if (!mine->error.empty()) throw retro::RenderError(mine->error);
      return out;  // finished, and already trimmed away when the limit is tiny
    }
    if (!mine) {
      mine = std::make_shared<Attempt>();
      lock.unlock();
      const bool started = threads_.start("render-early", [this, track, mine] {
        std::string error;
        try {
          render(track);
        } catch (const std::exception& e) {
          error = e.what();
          if (error.empty()) error = tr("conversion impossible");
        }
        std::lock_guard done(guard_);
        mine->error = error;
        mine->finished = true;
        changed_.notify_all();
      });
      if (!started) throw retro::RenderError(tr("conversion indisponible"));
      lock.lock();
      continue;
    }
    changed_.wait(lock);
  }
}

void Renderer::warm(const library::Track& track, bool wait) {
  if (!is_retro_kind(track.kind)) return;
  // A speaker about to play waits in line with the pages' requests; warming ahead goes behind.
  if (wait) {
    render(track);
    return;
  }
  if (whole_file_kind(track.kind)) {
    render_as(track, Priority::background);
    return;
  }
  if (!is_finished_file(output_path(track))) job_start(track);
}

fs::path Renderer::compat(const library::Track& track) {
  return compat_as(track, Priority::interactive);
}

fs::path Renderer::compat_as(const library::Track& track, Priority priority) {
  check_running();
  const auto out = hd_ / (digest_name(compat_name_text(track)) + ".flac");
  auto lock = output_lock(out.filename().string());
  std::lock_guard converting(*lock);
  if (is_finished_file(out)) {
    touch(out);
    return out;
  }
  const auto part = temp_path(out, ".part.flac");
  const auto held = slot(priority);
  try {
    server::to_cd_quality(track.path, part);
    check_written(part);
    fs::rename(part, out);
  } catch (const std::exception& e) {
    remove_quietly(part);
    throw retro::RenderError(tr("conversion HD impossible : {msg}", {{"msg", e.what()}}));
  }
  _trim(hd_, read_or(settings_.hd_max_mb, 2048));
  return out;
}

void Renderer::prefetch(const std::vector<library::Track>& tracks, bool compat) {
  {
    std::lock_guard lock(queue_mutex_);
    queue_.clear();
    for (const auto& track : tracks) {
      if (is_retro_kind(track.kind))
        queue_.push_back({false, track});
      else if (compat && server::needs_compat(track))
        queue_.push_back({true, track});
    }
  }
  queue_cv_.notify_all();
}

void Renderer::worker(std::stop_token stop) {
  util::name_this_thread("render-worker");
  for (;;) {
    QueueEntry entry;
    {
      std::unique_lock lock(queue_mutex_);
      if (!queue_cv_.wait(lock, stop, [this] { return !queue_.empty(); })) return;
      entry = std::move(queue_.front());
      queue_.pop_front();
    }
    try {
      if (entry.compat)
        compat_as(entry.track, Priority::background);
      else
        render_as(entry.track, Priority::background);
    } catch (const std::exception&) {
      // Background failures are silent: the next foreground request repeats and reports them.
    }
  }
}

server::RenderSource Renderer::media_source() {
  server::RenderSource s;
  s.source = [this](const library::Track& track) { return source(track); };
  s.early = [this](const library::Track& track) { return early(track); };
  s.compat = [this](const library::Track& track) { return compat(track); };
  s.warm = [this](const library::Track& track, bool wait) { warm(track, wait); };
  s.prefetch = [this](const std::vector<library::Track>& tracks, bool with_compat) {
    prefetch(tracks, with_compat);
  };
  return s;
}

}  // namespace corvane::render
