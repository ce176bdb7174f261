// The SID and Amiga branches of the renderer: a conversion job per output, started (or joined)
// under the guard lock, served while it grows, and finished on a thread of its own that encodes
// the MP3, reports the length learnt and removes the temporary file.

#include "render/cache_names.hpp"
#include "render/renderer.hpp"
#include "retro/classify.hpp"
#include "retro/conversion_jobs.hpp"
#include "retro/formats.hpp"
#include "retro/tags_common.hpp"
#include "retro/uade_bridge.hpp"
#include "retro/wav_stream.hpp"
#include "util/language.hpp"

#include <cmath>
#include <csignal>
#include <thread>

namespace corvane::render {
namespace fs = std::filesystem;

namespace {

constexpr std::uintmax_t WAV_HEADER = 44;
// A tenth of a second of 16-bit stereo at 44100 Hz.
constexpr std::uintmax_t MIN_RAW = 44100 * 4 / 10;
constexpr std::uintmax_t RAW_SECOND = 44100 * 4;
constexpr int DELETE_TRIES = 300;
constexpr std::chrono::seconds DELETE_RETRY{2};
// Room beyond the announced WAV that sidplayfp may write (it rounds its length up).
constexpr std::uint64_t SID_SLACK = 64 * 1024 + 30 * 44100 * 2;

// Waits until the tool has written past `bytes` or the event is set, at most `limit`.
void wait_for_output(const fs::path& file, std::uintmax_t bytes, const retro::Event& ended,
                     std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (size_or_zero(file) <= bytes && std::chrono::steady_clock::now() < deadline) {
    if (ended.wait_for(retro::POLL_INTERVAL)) return;
  }
}

std::uint64_t _sid_frames(const library::Track& track, int loops) {
  // A length from a hostile song-length file is cut at the longest a tune is taken to play.
  const auto seconds = std::max(1LL, static_cast<long long>(std::nearbyint(retro::bounded_seconds(
                                         track.duration, retro::MAX_SID_SECONDS))));
  return static_cast<std::uint64_t>(seconds) * static_cast<std::uint64_t>(std::max(loops, 1)) *
         44100;
}

std::vector<std::string> sid_command(const fs::path& sidplay, const library::Track& track,
                                     const retro::LegacyOptions& options, const fs::path& wav) {
  std::vector<std::string> argv{sidplay.string(), "-q", "-m"};
  if (options.clock == "pal") argv.push_back("-vpf");
  if (options.clock == "ntsc") argv.push_back("-vnf");
  if (const auto n = retro::real_subsong(track.subsong, track.sub_offset))
    argv.push_back("-o" + std::to_string(*n));
  argv.push_back("-t" + std::to_string(_sid_frames(track, options.loops) / 44100));
  argv.push_back("-f44100");
  argv.push_back("-w" + wav.string());
  argv.push_back(track.path);
  return argv;
}

std::vector<std::string> amiga_extra(const retro::LegacyOptions& options) {
  std::vector<std::string> extra;
  if (options.clock == "pal") extra.push_back("--pal");
  if (options.clock == "ntsc") extra.push_back("--ntsc");
  if (options.led == "on") extra.push_back("--force-led=1");
  if (options.led == "off") extra.push_back("--force-led=0");
  return extra;
}

// The registered job of `name` that a new request may join, marked as wanted when the caller
// waits for its MP3; nothing when none is registered. A job that failed or was abandoned stays
// registered until its finishing thread has removed its files, which may bear the names a new
// job writes: the caller waits for that (`lock` on the guard lock, `changed` its condition).
template <class Jobs>
typename Jobs::mapped_type joinable_locked(std::unique_lock<std::mutex>& lock,
                                           std::condition_variable& changed,
                                           const std::stop_source& stop, Jobs& jobs,
                                           const std::string& name, bool wanted) {
  for (;;) {
    if (stop.stop_requested()) throw retro::RenderError(tr("conversion indisponible"));
    const auto it = jobs.find(name);
    if (it == jobs.end()) return nullptr;
    const auto job = it->second;
    if (job->error.empty() && !job->abandoned) {
      if (wanted) job->wanted = true;
      return job;
    }
    changed.wait(lock);
  }
}

// Unregisters a finished job, unless a newer one has taken its name meanwhile.
template <class Jobs>
void forget(std::mutex& guard, Jobs& jobs, const std::string& name,
            const typename Jobs::mapped_type& job) {
  std::lock_guard lock(guard);
  if (auto it = jobs.find(name); it != jobs.end() && it->second == job) jobs.erase(it);
}

}  // namespace

void Renderer::remove_with_retry(const fs::path& path) {
  // Systems that refuse to delete a file a reader holds open get it retried.
  std::unique_lock lock(guard_);
  remove_with_retry_locked(lock, path);
}

void Renderer::remove_with_retry_locked(std::unique_lock<std::mutex>& lock, const fs::path& path) {
  for (int attempt = 0; attempt < DELETE_TRIES; ++attempt) {
    std::error_code ec;
    fs::remove(path, ec);
    if (!ec || !fs::exists(path)) return;
    if (changed_.wait_for(lock, DELETE_RETRY, [this] { return stop_.stop_requested(); })) return;
  }
}

template <class Job, class Jobs>
void Renderer::listeners_left(const std::shared_ptr<Job>& job, Jobs& jobs,
                              const std::string& name) {
  if (job->wanted || job->done.is_set()) return;
  threads_.start("render-idle", [this, job, &jobs, name] {
    std::unique_lock lock(guard_);
    // A player that dropped its request to ask for a range comes back within the grace time.
    if (changed_.wait_for(lock, settings_.abandon_grace, [this] { return stop_.stop_requested(); }))
      return;
    if (job->listeners.count() > 0 || job->wanted || job->done.is_set()) return;
    const auto it = jobs.find(name);
    if (it == jobs.end() || it->second != job) return;
    // Once the tool has ended, the conversion is being encoded: it finishes.
    if (!job->proc || !job->proc->running()) return;
    // Nobody follows it and nobody waits for it: its finishing thread sees the mark and the
    // killed process, removes the partial file and then unregisters it.
    job->abandoned = true;
    job->proc->kill();
  });
}

template <class Jobs>
void Renderer::settle(Jobs& jobs, const std::string& name, const typename Jobs::mapped_type& job,
                      const std::filesystem::path& partial) {
  job->done.set();
  job->listeners.set_on_idle({});
  if (job->error.empty()) {
    forget(guard_, jobs, name, job);
    remove_with_retry(partial);
    trim();
    return;
  }
  std::unique_lock lock(guard_);
  // Still registered, so no new job writes the same file yet.
  remove_with_retry_locked(lock, partial);
  if (auto it = jobs.find(name); it != jobs.end() && it->second == job) jobs.erase(it);
  changed_.notify_all();
}

std::shared_ptr<retro::SidJob> Renderer::start_sid(const library::Track& track, Priority priority,
                                                   bool wanted) {
  const auto out = output_path(track);
  const auto name = out.filename().string();
  const auto o = options();
  {
    std::unique_lock lock(guard_);
    check_running();
    if (auto job = joinable_locked(lock, changed_, stop_, sid_jobs_, name, wanted)) return job;
  }
  // Held by the finishing thread until the MP3 is encoded.
  auto held = std::make_shared<ConversionSlots::Slot>(slot(priority));
  std::shared_ptr<retro::SidJob> job;
  {
    std::unique_lock lock(guard_);
    check_running();
    // Started by another request while this one waited in line.
    if (auto running = joinable_locked(lock, changed_, stop_, sid_jobs_, name, wanted))
      return running;
    const auto wav = temp_path(out, ".part.wav");
    std::error_code ignored;
    fs::remove(wav, ignored);
    platform::ProcessOptions limits;
    limits.max_file_size = WAV_HEADER + _sid_frames(track, o.loops) * 2 + SID_SLACK;
    try {
      job = std::make_shared<retro::SidJob>(
          wav, out,
          platform::BackgroundProcess::start(sid_command(tools_.paths().sidplay, track, o, wav),
                                             limits));
    } catch (const std::exception& e) {
      throw retro::RenderError(e.what());
    }
    job->wanted = wanted;
    job->listeners.set_on_idle([this, weak = std::weak_ptr(job), name] {
      if (auto idle = weak.lock()) listeners_left(idle, sid_jobs_, name);
    });
    sid_jobs_[name] = job;
  }
  const bool running = threads_.start("render-sid", [this, job, name, held] {
    const int status = job->proc->wait().value_or(-1);
    if (job->abandoned || status != 0 || size_or_zero(job->part) <= WAV_HEADER) {
      job->error.set(status == -SIGXFSZ
                         ? tr("conversion arrêtée : le rendu dépasse la durée du morceau")
                         : tr("conversion du SID impossible"));
      held->release();
      settle(sid_jobs_, name, job, job->part);
      return;
    }
    try {
      encode(job->part, job->out, "sid", false, 1);
    } catch (const std::exception& e) {
      job->error.set(e.what());
    }
    held->release();
    settle(sid_jobs_, name, job, job->part);
  });
  if (!running) {
    job->proc->kill();
    job->error.set(tr("conversion indisponible"));
    settle(sid_jobs_, name, job, job->part);
  }
  return job;
}

std::shared_ptr<retro::AmigaJob> Renderer::start_amiga(const library::Track& track,
                                                       Priority priority, bool wanted) {
  const auto out = output_path(track);
  const auto name = out.filename().string();
  const auto o = options();
  const int limit = loop_seconds();
  {
    std::unique_lock lock(guard_);
    check_running();
    if (auto job = joinable_locked(lock, changed_, stop_, amiga_jobs_, name, wanted)) return job;
  }
  // Held by the finishing thread until the MP3 is encoded.
  auto held = std::make_shared<ConversionSlots::Slot>(slot(priority));
  std::shared_ptr<retro::AmigaJob> job;
  {
    std::unique_lock lock(guard_);
    check_running();
    // Started by another request while this one waited in line.
    if (auto running = joinable_locked(lock, changed_, stop_, amiga_jobs_, name, wanted))
      return running;
    const auto raw = temp_path(out, ".raw");
    std::error_code ignored;
    fs::remove(raw, ignored);
    try {
      job = std::make_shared<retro::AmigaJob>(
          raw, out,
          tools_.uade().spawn(track.path, raw, temp_path(out, ".staging"),
                              retro::real_subsong(track.subsong, track.sub_offset),
                              static_cast<double>(limit), amiga_extra(o)));
    } catch (const std::exception& e) {
      throw retro::RenderError(e.what());
    }
    job->wanted = wanted;
    job->listeners.set_on_idle([this, weak = std::weak_ptr(job), name] {
      if (auto idle = weak.lock()) listeners_left(idle, amiga_jobs_, name);
    });
    amiga_jobs_[name] = job;
  }
  const bool running = threads_.start("render-amiga", [this, job, name, track, limit, o, held] {
    const int status = job->proc->wait().value_or(-1);
    const auto size = size_or_zero(job->raw);
    const bool failed = job->abandoned || status != 0 || size < MIN_RAW;
    if (failed) {
      const auto line = job->proc->last_error_line();
      job->error.set(line.empty() ? tr("UADE n'a pas pu lire ce fichier") : line);
    }
    job->written.set();
    job->staging.remove();
    if (!failed) {
      // A song that stopped before the loop limit ended by itself and is repeated.
      const bool ended_itself =
          size < static_cast<std::uintmax_t>(std::max(limit - 1, 0)) * RAW_SECOND;
      try {
        encode(job->raw, job->out, "amiga", true, ended_itself ? o.loops : 1);
        report_duration(track, static_cast<double>(size) / RAW_SECOND);
      } catch (const std::exception& e) {
        job->error.set(e.what());
      }
    }
    held->release();
    settle(amiga_jobs_, name, job, job->raw);
  });
  if (!running) {
    job->proc->kill();
    job->error.set(tr("conversion indisponible"));
    job->written.set();
    settle(amiga_jobs_, name, job, job->raw);
  }
  return job;
}

void Renderer::job_start(const library::Track& track) {
  // Warming ahead waits in line behind the requests of players, on a thread of its own.
  threads_.start("render-warm", [this, track] {
    try {
      if (track.kind == "sid")
        start_sid(track, Priority::background, true);
      else if (track.kind == "amiga")
        start_amiga(track, Priority::background, true);
    } catch (const std::exception&) {
      // The request that plays the track repeats the start and reports its failure.
    }
  });
}

server::Converted Renderer::job_source(const library::Track& track) {
  if (track.kind == "sid") {
    auto job = start_sid(track, Priority::interactive, false);
    // The source counts as a listener from here on, also while it waits for the first bytes.
    auto source = std::make_unique<retro::ProgressiveWav>(job, _sid_frames(track, options().loops));
    // A tune sidplayfp rejects fails here, before a header promises audio.
    wait_for_output(job->part, WAV_HEADER, job->done, retro::SID_STALL_TIMEOUT);
    if (job->done.is_set() && !job->error.empty()) throw retro::RenderError(job->error.get());
    return source;
  }
  auto job = start_amiga(track, Priority::interactive, false);
  if (job->done.is_set() && job->error.empty() && is_finished_file(job->out)) {
    touch(job->out);
    return job->out;
  }
  auto source = std::make_unique<retro::StreamingWav>(job);
  // A module UADE cannot read fails here, instead of giving an empty stream.
  wait_for_output(job->raw, 0, job->written, retro::AMIGA_STALL_TIMEOUT);
  if (job->written.is_set() && !job->error.empty()) throw retro::RenderError(job->error.get());
  return source;
}

fs::path Renderer::job_render(const library::Track& track, Priority priority) {
  const auto out = output_path(track);
  if (is_finished_file(out)) {
    touch(out);
    return out;
  }
  auto wait = [&](const auto& job) {
    job->done.wait();
    if (!job->error.empty()) throw retro::RenderError(job->error.get());
  };
  if (track.kind == "sid")
    wait(start_sid(track, priority, true));
  else
    wait(start_amiga(track, priority, true));
  touch(out);
  return out;
}

void Renderer::stop_jobs() noexcept {
  std::lock_guard lock(guard_);
  for (auto& [name, job] : sid_jobs_) {
    job->listeners.set_on_idle({});
    if (job->proc) job->proc->kill();
  }
  for (auto& [name, job] : amiga_jobs_) {
    job->listeners.set_on_idle({});
    if (job->proc) job->proc->kill();
  }
}

}  // namespace corvane::render
