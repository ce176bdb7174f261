#pragma once
// The conversion service: turns retro tracks into MP3 files kept in a size-limited cache (and
// high-resolution files into the 16-bit FLAC that speakers need), runs the external converters,
// streams SID and Amiga songs while they convert, and converts the next tracks of a queue in the
// background.
//
// Cache layout under the cache folder: legacy/<D>.mp3 (finished), legacy/<D>.part.wav,
// <D>.part.mp3, <D>.raw and <D>.staging (being written), hd/<D>.flac and hd/<D>.part.flac; <D> is
// the SHA-1 of the track's name text (cache_names.hpp).
//
// Thread-safety: every member may be called from any thread. A guard lock covers the per-output
// locks and the running jobs, and is held only briefly; a per-output lock is held for the whole
// conversion of that output, so two requests for one output run one conversion. No lock is held
// while a tool runs except that output's own. stop() (also the destructor) kills every tool this
// service started and joins its threads.

#include "library/track.hpp"
#include "platform/file_lock.hpp"
#include "render/conversion_slots.hpp"
#include "render/growing_wav.hpp"
#include "render/threads.hpp"
#include "retro/conversion_jobs.hpp"
#include "retro/legacy.hpp"
#include "retro/render_error.hpp"
#include "retro/tools.hpp"
#include "server/render_source.hpp"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace corvane::render {

// How long the pages' early request waits for a whole rendered WAV before it takes the growing one
// as a stream.
inline constexpr std::chrono::milliseconds EARLY_WAIT{400};
// Longest run of openmpt123 and of the other tools.
inline constexpr std::chrono::seconds OPENMPT_TIMEOUT{300};
inline constexpr std::chrono::seconds TOOL_TIMEOUT{900};
// How long a SID or Amiga conversion that only players followed runs on after the last one left:
// a player that drops its request to ask for a range comes back within it.
inline constexpr std::chrono::milliseconds ABANDON_GRACE{10'000};

// The settings the renderer follows, each read anew at every use. An unset reader gives the
// default shown.
struct RendererSettings {
  std::function<int()> max_mb;                    // limit of legacy/, 1024
  std::function<int()> loop_seconds;              // Amiga loop limit, 300
  std::function<retro::LegacyOptions()> options;  // LEGACY_DEFAULTS
  std::function<int()> hd_max_mb;                 // limit of hd/, 2048
  // Time limits of the tools (tests shorten them).
  std::chrono::seconds openmpt_timeout = OPENMPT_TIMEOUT;
  std::chrono::seconds tool_timeout = TOOL_TIMEOUT;
  // How long an early request waits for a whole-file conversion before streaming it as it grows.
  std::chrono::milliseconds early_wait = EARLY_WAIT;
  // Conversions running at once; more wait in line (conversion_slots.hpp).
  int max_conversions = default_conversion_limit();
  std::chrono::milliseconds abandon_grace = ABANDON_GRACE;
};

struct CacheUsage {
  std::uint64_t legacy = 0;
  std::uint64_t hd = 0;
};

// The first bytes of a file wildmidi reads: "MThd", RIFF "RMID", "HMI-MIDI", "HMIMIDIP", or FORM
// "XDIR"/"XMID". (wildmidi answers anything else with a short silent file and success.)
bool has_midi_signature(const std::filesystem::path& path);

class Renderer {
 public:
  // Creates legacy/ and hd/ under `cache`, deletes regular files lying directly in `cache` (an
  // older layout) and starts the prefetch worker. When no other renderer of a running program uses
  // the same cache, the temporary files that a killed program left there are removed. Throws
  // std::filesystem::filesystem_error (std::system_error for the cache's lock file).
  Renderer(retro::RetroTools& tools, std::filesystem::path cache, RendererSettings settings = {});
  ~Renderer();
  Renderer(const Renderer&) = delete;
  Renderer& operator=(const Renderer&) = delete;

  // The validated legacy options of this moment.
  retro::LegacyOptions options() const;
  // The treatment chain of `kind` for one conversion.
  retro::LegacyDsp dsp(std::string_view kind, int rate, int channels) const;
  // Whether a conversion of `kind` needs the whole file for its treatments.
  bool _needs_dsp(std::string_view kind) const;
  int loop_seconds() const;

  // Where the track's MP3 lives in legacy/.
  std::filesystem::path output_path(const library::Track& track) const;

  // What the media server serves for a retro track: a finished MP3, or the growing WAV of a SID or
  // Amiga conversion while it runs. May block. Throws retro::RenderError.
  server::Converted source(const library::Track& track);
  // As source, but a track converted whole may come as its rendered WAV while the MP3 is encoded
  // (for the interface pages, to start playing at once). Same result as source when the WAV would
  // sound different from the MP3 (treatments, repetitions) or for streamed kinds.
  server::Converted early(const library::Track& track);
  // The finished MP3; blocks until the conversion is done. Throws retro::RenderError.
  std::filesystem::path render(const library::Track& track);
  // Prepares a track before it is played: renders whole-file kinds (every kind with `wait`);
  // otherwise only starts or joins a SID or Amiga conversion, on a thread of its own. Without
  // `wait` it waits in line behind the players' requests; with it (a speaker about to play), with
  // them.
  void warm(const library::Track& track, bool wait = false);
  // The 16-bit FLAC of a high-resolution file. Blocks. Throws retro::RenderError.
  std::filesystem::path compat(const library::Track& track);
  // Replaces the background list: retro tracks are rendered, and with `compat` the files that need
  // it get their 16-bit version; others are skipped. An empty list stops what was still queued
  // (the conversion running finishes).
  void prefetch(const std::vector<library::Track>& tracks, bool compat = false);

  CacheUsage usage() const;
  // Removes the finished files of legacy/ (temporary ones stay); returns how many.
  int clear_legacy();
  // Trims legacy/ to its limit.
  void trim();
  void _trim(const std::filesystem::path& folder, std::int64_t limit_mb) const;

  // Called with (track id, seconds) when a conversion learns a track's length; from the thread that
  // finished it. Set once at start-up, before use. Its exceptions are swallowed.
  void set_on_duration(std::function<void(std::int64_t, double)> callback);

  // Conversions holding a slot, and waiting for one.
  ConversionSlots::Counts conversions() const { return slots_.counts(); }

  // The functions the media server is given.
  server::RenderSource media_source();

  // Kills every tool run by this service, fails what waits for one and joins the worker and the
  // finishing threads. Idempotent; later requests fail with RenderError.
  void stop() noexcept;

  const std::filesystem::path& cache_folder() const noexcept { return cache_; }
  const std::filesystem::path& legacy_folder() const noexcept { return legacy_; }
  const std::filesystem::path& hd_folder() const noexcept { return hd_; }

 private:
  std::shared_ptr<std::mutex> output_lock(const std::string& name);
  std::filesystem::path temp_path(const std::filesystem::path& out, std::string_view ext) const;
  void check_running() const;
  platform::ProcessResult run(const std::vector<std::string>& argv, std::chrono::seconds timeout,
                              const std::filesystem::path& cwd, std::uint64_t max_file);
  // A slot of the bound on conversions; RenderError once stopped.
  ConversionSlots::Slot slot(Priority priority);
  std::filesystem::path render_as(const library::Track& track, Priority priority);
  std::filesystem::path compat_as(const library::Track& track, Priority priority);
  void report_duration(const library::Track& track, double seconds) const;

  // Whether the finished output exists (then touched); throws once stopped. The caller holds the
  // output's lock.
  bool finished_locked(const std::filesystem::path& out);
  std::filesystem::path render_module(const library::Track& track, Priority priority);
  std::filesystem::path render_tool(const library::Track& track, Priority priority);
  // The tool's command and how many times its output is encoded in a row.
  std::pair<std::vector<std::string>, int> _tool_command(const library::Track& track,
                                                         const std::filesystem::path& wav) const;
  // Encodes `wav` to `out` through a temporary MP3; RenderError "conversion MP3 impossible".
  void encode(const std::filesystem::path& source, const std::filesystem::path& out,
              std::string_view kind, bool raw, int repeat) const;
  // Publishes a WAV being rendered for early readers / retires it before it is deleted.
  std::shared_ptr<WavProgress> wav_started(const std::string& name,
                                           const std::filesystem::path& wav);
  void wav_complete(WavProgress& progress);
  void wav_retired(const std::string& name, WavProgress* progress);

  // SID and Amiga jobs (jobs.cpp): started, or joined when one runs for the output.
  // `wanted`: the caller wants the finished MP3 (else only listeners follow the job, and it is
  // stopped once they have all left).
  std::shared_ptr<retro::SidJob> start_sid(const library::Track& track, Priority priority,
                                           bool wanted);
  std::shared_ptr<retro::AmigaJob> start_amiga(const library::Track& track, Priority priority,
                                               bool wanted);
  server::Converted job_source(const library::Track& track);
  std::filesystem::path job_render(const library::Track& track, Priority priority);
  void job_start(const library::Track& track);
  // Called when the last listener of a job left: after the grace time, a job nobody follows or
  // waits for is killed and forgotten.
  template <class Job, class Jobs>
  void listeners_left(const std::shared_ptr<Job>& job, Jobs& jobs, const std::string& name);
  // The end of a job: marked done, no longer watched for listeners. A finished one is
  // unregistered, its partial file removed and the cache trimmed; one that failed or was abandoned
  // has its partial file removed before it is unregistered (new starts of its output wait for
  // that).
  template <class Jobs>
  void settle(Jobs& jobs, const std::string& name, const typename Jobs::mapped_type& job,
              const std::filesystem::path& partial);
  void stop_jobs() noexcept;

  void worker(std::stop_token stop);
  void remove_with_retry(const std::filesystem::path& path);
  void remove_with_retry_locked(std::unique_lock<std::mutex>& lock,
                                const std::filesystem::path& path);

  retro::RetroTools& tools_;
  const std::filesystem::path cache_;
  const std::filesystem::path legacy_;
  const std::filesystem::path hd_;
  const RendererSettings settings_;

  std::stop_source stop_;
  // Held (shared) for the renderer's life, so that another program's renderer starting on the same
  // cache leaves this one's temporary files alone.
  std::optional<platform::FileLock> in_use_;
  ConversionSlots slots_;
  mutable std::mutex guard_;
  std::condition_variable changed_;  // with guard_: a WAV was published or retired, a job ended
  std::map<std::string, std::shared_ptr<std::mutex>> locks_;            // guarded by guard_
  std::map<std::string, std::shared_ptr<WavProgress>> progress_;        // guarded by guard_
  std::map<std::string, std::shared_ptr<retro::SidJob>> sid_jobs_;      // guarded by guard_
  std::map<std::string, std::shared_ptr<retro::AmigaJob>> amiga_jobs_;  // guarded by guard_
  std::function<void(std::int64_t, double)> on_duration_;

  std::mutex queue_mutex_;
  std::condition_variable_any queue_cv_;
  struct QueueEntry {
    bool compat;
    library::Track track;
  };
  std::deque<QueueEntry> queue_;  // guarded by queue_mutex_

  Threads threads_;      // finishing and early-conversion threads
  std::jthread worker_;  // last: stopped and joined first
};

}  // namespace corvane::render
