// The folder scan: walk the music folders, read what is new or changed on a pool of readers, store
// it batch by batch, remove what has gone, mark junk and duplicates, rebuild the albums.

#include "library/folder_walk.hpp"
#include "library/library.hpp"
#include "library/tag_reading.hpp"
#include "retro/classify.hpp"
#include "retro/formats.hpp"
#include "retro/songlengths.hpp"
#include "retro/tag_readers.hpp"
#include "retro/tools.hpp"
#include "retro/uade_bridge.hpp"
#include "util/batch_pool.hpp"
#include "util/language.hpp"
#include "util/log.hpp"
#include "util/random.hpp"
#include "util/text.hpp"
#include "util/thread_name.hpp"
#include "util/time.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <chrono>
#include <exception>
#include <filesystem>
#include <set>
#include <stdexcept>
#include <unordered_set>

namespace corvane::library {
namespace fs = std::filesystem;

std::optional<std::string> detect_kind(const retro::RetroTools* tools, const fs::path& path) {
  if (tools) {
    const auto kind = retro::kind_of(*tools, path);
    if (!kind) return std::nullopt;
    return std::string(retro::kind_name(*kind));
  }
  if (retro::contains(retro::AUDIO_EXTENSIONS, retro::name_parts(path.string()).ext))
    return std::string("audio");
  return std::nullopt;
}

namespace {

// Files read per flush, and readers reading them.
constexpr std::size_t FLUSH_SIZE = 64;
constexpr std::size_t READERS = 8;
// Files read and kept for one transaction, stored while the readers read the next ones; and the
// longest time they wait, so that the library shows the scan's progress.
constexpr std::size_t STORE_SIZE = 512;
constexpr std::chrono::seconds STORE_INTERVAL{1};
// Amiga files handed to UADE in one call (one process start for the lot).
constexpr std::size_t UADE_BATCH = 100;
// Longest time between two album rebuilds while a scan reads files.
constexpr std::chrono::seconds REBUILD_INTERVAL{20};

constexpr std::string_view META_FILES = "songlength_files";
constexpr std::string_view META_SIGNATURE = "songlengths";
// The music folders for which junk, duplicates and albums were last brought up to date, emptied
// before a scan changes any track: a rescan that changes nothing skips those passes.
constexpr std::string_view META_MARKS = Library::MARKS_META;

// The scan was told to stop (the library is going away).
struct ScanStopped {};

std::string join(const std::vector<std::string>& items, std::string_view separator) {
  std::string out;
  for (const std::string& item : items) {
    if (!out.empty()) out += separator;
    out += item;
  }
  return out;
}

bool is_directory(const std::string& folder) {
  std::error_code ec;
  return fs::is_directory(folder, ec);
}

bool is_regular_file(const std::string& file) {
  std::error_code ec;
  return fs::is_regular_file(file, ec);
}

std::string number_text(double value) {
  char buffer[64];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  return std::string(buffer, result.ptr);
}

// Each song-length file followed by "@" and its modification time, in path order, joined by "|".
// A file that cannot be examined any more signs with -1.
std::string signature_of(const std::set<std::string>& files) {
  std::vector<std::string> parts;
  for (const std::string& file : files) {
    double mtime = -1;
    std::error_code ec;
    const auto when = fs::last_write_time(file, ec);
    if (!ec) {
      const auto since_epoch = std::chrono::file_clock::to_sys(when).time_since_epoch();
      mtime = std::chrono::duration<double>(since_epoch).count();
    }
    parts.push_back(file + "@" + number_text(mtime));
  }
  return join(parts, "|");
}

// `path` begins with `folder` followed by a path separator (byte-wise, as paths compare here).
bool is_under(const std::string& path, const std::string& folder) {
  std::string prefix = folder;
  if (prefix.empty() || prefix.back() != '/') prefix += '/';
  return path.size() > prefix.size() && path.compare(0, prefix.size(), prefix) == 0;
}

struct Queued {
  std::string path;
  double mtime = 0;
  std::optional<std::string> kind;  // known from the library; detected when absent
};

// What reading one queued file gave.
struct ReadResult {
  enum { nothing, records, amiga, module } outcome = nothing;
  FileRecords file;
};

// One scan, run on the scan thread.
class ScanRun {
 public:
  using StatusChange = std::function<void(const std::function<void(ScanStatus&)>&)>;

  using FileHook = std::function<void(const std::string&)>;

  ScanRun(Library& library, const retro::RetroTools* tools, double sid_length, StatusChange change,
          FileHook hook, std::stop_token stop)
      : library_(library),
        tools_(tools),
        sid_length_(sid_length),
        change_(std::move(change)),
        hook_(std::move(hook)),
        stop_(std::move(stop)),
        started_at_(util::epoch_now()),
        last_rebuild_(std::chrono::steady_clock::now()) {}

  void run(const std::vector<std::string>& configured);

 private:
  void run_steps(const std::vector<std::string>& configured);
  void check_stop() const {
    if (stop_.stop_requested()) throw ScanStopped{};
  }
  void load_songlength_file(const std::string& file);
  void on_file(const std::string& path, double mtime);
  void on_songlengths(const std::string& path);
  // Met but never dealt with: its path is too long to be opened.
  void on_unusable(const std::string& path);
  void flush();
  // Stores the files read and kept so far, in one transaction.
  void store_read();
  void before_write();  // empties META_MARKS before the first change of this run
  // Reads the queue on the readers while this thread runs `meanwhile`.
  std::vector<ReadResult> read_queue(const std::function<void()>& meanwhile);
  ReadResult read_one(const Queued& item) const;
  void read_modules(const std::vector<Queued>& queued, std::vector<ReadResult>& results);
  void store_amiga();

  Library& library_;
  const retro::RetroTools* tools_;
  const double sid_length_;
  const StatusChange change_;
  const FileHook hook_;
  const std::stop_token stop_;
  const double started_at_;

  std::unordered_map<std::string, KnownFile> known_;
  std::unordered_set<std::string> seen_;
  std::set<std::string> songlength_files_;  // path order
  retro::SongLengths songlengths_;
  bool reread_sids_ = false;
  std::optional<util::BatchPool> readers_;  // started at the first batch to read
  std::optional<std::string> marks_;  // META_MARKS at the start, until the first write empties it
  bool new_songlengths_met_ = false;
  std::vector<Queued> queue_;
  std::vector<Queued> amiga_;
  std::vector<FileRecords> read_;  // read, not stored yet
  std::chrono::steady_clock::time_point last_store_ = std::chrono::steady_clock::now();
  std::chrono::steady_clock::time_point last_rebuild_;
};

void ScanRun::run(const std::vector<std::string>& configured) {
  try {
    run_steps(configured);
  } catch (const ScanStopped&) {
    store_read();  // what was read stays: the next scan goes on from there
    throw;
  }
}

void ScanRun::run_steps(const std::vector<std::string>& configured) {
  // 1-2. Folders.
  std::vector<std::string> folders;
  for (const std::string& folder : configured)
    if (!util::is_blank(folder)) folders.push_back(folder);
  if (folders.empty()) throw std::runtime_error(tr("Aucun dossier de musique configuré"));
  std::vector<std::string> reachable;
  std::vector<std::string> unreachable;
  for (const std::string& folder : folders)
    (is_directory(folder) ? reachable : unreachable).push_back(folder);
  if (reachable.empty()) {
    throw std::runtime_error(tr("Dossier introuvable ou inaccessible : {folders}",
                                {{"folders", join(unreachable, ", ")}}));
  }
  auto warn_unreachable = [&] {
    if (unreachable.empty()) return;
    const std::string warning = tr("Dossier inaccessible, ignoré pour ce scan : {folders}",
                                   {{"folders", join(unreachable, ", ")}});
    change_([&](ScanStatus& s) { s.warning = warning; });
  };
  warn_unreachable();

  // 3. Known files.
  known_ = library_._known_files();
  marks_ = library_._meta(META_MARKS);

  // 4. Song-length files: those of the last scan that still exist, and the one found above each
  // reachable folder.
  const std::string last_files = library_._meta(META_FILES).value_or("");
  for (const std::string_view file : util::split(last_files, '|'))
    if (is_regular_file(std::string(file))) songlength_files_.insert(std::string(file));
  for (const std::string& folder : reachable)
    if (auto found = retro::find_songlengths(folder)) songlength_files_.insert(found->string());
  for (const std::string& file : songlength_files_) load_songlength_file(file);
  const std::string start_signature = signature_of(songlength_files_);
  reread_sids_ = start_signature != library_._meta(META_SIGNATURE).value_or("");

  // 5-6. Walk, reading what is new or changed.
  const WalkVisitor visitor{[this](const std::string& path, double mtime) { on_file(path, mtime); },
                            [this](const std::string& path) { on_songlengths(path); },
                            [this](const std::string& path) { on_unusable(path); }};
  std::vector<std::string> lost;
  for (const std::string& folder : reachable) {
    check_stop();
    if (!walk_folder(folder, visitor, stop_)) lost.push_back(folder);
  }
  check_stop();
  flush();
  store_read();
  if (!amiga_.empty()) store_amiga();

  // A music folder that went away during the walk (a share switched off) is unreachable, not
  // empty: its tracks must stay.
  for (const std::string& folder : reachable)
    if (!is_directory(folder) && std::find(lost.begin(), lost.end(), folder) == lost.end())
      lost.push_back(folder);
  if (!lost.empty()) {
    unreachable.insert(unreachable.end(), lost.begin(), lost.end());
    warn_unreachable();
  }

  // 7-8. Song-length state.
  std::vector<std::string> used(songlength_files_.begin(), songlength_files_.end());
  change_([&](ScanStatus& s) { s.songlengths = used; });
  library_._set_meta(META_FILES, join(used, "|"));
  library_._set_meta(META_SIGNATURE,
                     new_songlengths_met_ ? start_signature : signature_of(songlength_files_));

  // 9. Removal of what was not seen, sparing unreachable folders.
  std::vector<std::string> gone;
  for (const auto& entry : known_) {
    const std::string& path = entry.first;  // a named copy: lambdas cannot capture a binding
    if (seen_.count(path)) continue;
    const bool spared =
        std::any_of(unreachable.begin(), unreachable.end(),
                    [&](const std::string& folder) { return is_under(path, folder); });
    if (!spared) gone.push_back(path);
  }
  check_stop();
  if (!gone.empty()) {
    before_write();
    library_._remove_paths(gone);
  }

  // 10-11, unless no track changed since they last ran for these folders.
  const std::string marks_for = join(folders, "\n");
  if (marks_ != marks_for) {
    check_stop();
    library_._mark_junk(folders);
    check_stop();
    library_._mark_duplicates();
    library_._rebuild_albums();
    library_._set_meta(META_MARKS, marks_for);
  }
  log().info("scan : {} fichiers vus, {} retirés", seen_.size(), gone.size());
}

void ScanRun::load_songlength_file(const std::string& file) {
  for (auto& [md5, lengths] : retro::load_songlengths(file))
    songlengths_.insert_or_assign(md5, std::move(lengths));
}

void ScanRun::on_songlengths(const std::string& path) {
  if (songlength_files_.count(path)) return;
  // The readers see the map only during a flush, which this thread waits for: no reader runs now.
  songlength_files_.insert(path);
  load_songlength_file(path);
  new_songlengths_met_ = true;
}

void ScanRun::on_unusable(const std::string& path) {
  log().debug("scan : chemin trop long, ignoré : {}", path.substr(0, 200));
  change_([](ScanStatus& s) { ++s.found; });
}

void ScanRun::on_file(const std::string& path, double mtime) {
  if (hook_) hook_(path);
  seen_.insert(path);
  change_([](ScanStatus& s) { ++s.found; });
  const auto known = known_.find(path);
  const bool same = known != known_.end() && known->second.mtime == mtime;
  if (same && !(reread_sids_ && known->second.kind == "sid")) {
    change_([](ScanStatus& s) { ++s.done; });
    return;
  }
  queue_.push_back({path, mtime, same ? std::optional(known->second.kind) : std::nullopt});
  if (queue_.size() >= FLUSH_SIZE) {
    flush();
  } else if (std::chrono::steady_clock::now() - last_rebuild_ > REBUILD_INTERVAL) {
    flush();
    store_read();
    library_._rebuild_albums();
    last_rebuild_ = std::chrono::steady_clock::now();
  }
}

void ScanRun::flush() {
  if (queue_.empty()) return;
  check_stop();
  // The files read before are stored while these are read (one transaction for many files).
  const bool store =
      read_.size() >= STORE_SIZE ||
      (!read_.empty() && std::chrono::steady_clock::now() - last_store_ > STORE_INTERVAL);
  std::vector<ReadResult> results = read_queue([&] {
    if (store) store_read();
  });
  std::vector<Queued> queued = std::move(queue_);
  queue_.clear();
  read_modules(queued, results);
  for (std::size_t i = 0; i < results.size(); ++i) {
    if (results[i].outcome == ReadResult::records)
      read_.push_back(std::move(results[i].file));
    else if (results[i].outcome == ReadResult::amiga)
      amiga_.push_back(queued[i]);
  }
  if (amiga_.size() >= UADE_BATCH) store_amiga();
}

void ScanRun::before_write() {
  if (marks_ && marks_->empty()) return;
  library_._set_meta(META_MARKS, "");
  marks_ = "";
}

void ScanRun::store_read() {
  if (!read_.empty()) {
    before_write();
    library_._store_batch(read_, started_at_);
  }
  read_.clear();
  last_store_ = std::chrono::steady_clock::now();
}

std::vector<ReadResult> ScanRun::read_queue(const std::function<void()>& meanwhile) {
  std::vector<ReadResult> results(queue_.size());
  if (!readers_) readers_.emplace(READERS, "scan-read");
  readers_->run(
      queue_.size(),
      [&](std::size_t i) {
        results[i] = read_one(queue_[i]);
        change_([](ScanStatus& s) { ++s.done; });
      },
      meanwhile);
  return results;
}

ReadResult ScanRun::read_one(const Queued& item) const {
  ReadResult result;
  const fs::path path(item.path);
  const std::optional<std::string> kind = item.kind ? item.kind : detect_kind(tools_, path);
  if (!kind) return result;
  if (*kind == "amiga" || *kind == "module") {
    // Read later, many files to one tool call.
    if (tools_) result.outcome = *kind == "amiga" ? ReadResult::amiga : ReadResult::module;
    return result;
  }
  if (*kind != "audio" && !tools_) return result;
  try {
    result.file = {item.path, item.mtime,
                   expand_tags(path, *kind, songlengths_, sid_length_, std::nullopt, tools_)};
    result.outcome = ReadResult::records;
  } catch (const fs::filesystem_error& e) {
    // Gone or unreadable since the walk: read again at the next scan.
    log().debug("scan : fichier ignoré, {}", e.what());
  }
  return result;
}

void ScanRun::read_modules(const std::vector<Queued>& queued, std::vector<ReadResult>& results) {
  std::vector<std::size_t> modules;
  std::vector<fs::path> paths;
  for (std::size_t i = 0; i < results.size(); ++i) {
    if (results[i].outcome != ReadResult::module) continue;
    modules.push_back(i);
    paths.emplace_back(queued[i].path);
  }
  if (modules.empty()) return;
  check_stop();
  const auto info = retro::read_module_info(*tools_, paths);
  for (std::size_t m = 0; m < modules.size(); ++m) {
    ReadResult& result = results[modules[m]];
    result.outcome = ReadResult::nothing;
    const Queued& file = queued[modules[m]];
    try {
      // A file the batch could not read is asked alone, as the reading of one file would.
      const retro::ModuleFields fields = info[m] ? *info[m]
                                                 : retro::read_module_info(*tools_, {paths[m]})
                                                       .front()
                                                       .value_or(retro::ModuleFields{});
      result.file = {file.path, file.mtime,
                     expand_tags(paths[m], "module", songlengths_, sid_length_, std::nullopt,
                                 tools_, &fields)};
      result.outcome = ReadResult::records;
    } catch (const fs::filesystem_error& e) {
      log().debug("scan : fichier ignoré, {}", e.what());
    }
  }
}

void ScanRun::store_amiga() {
  std::vector<Queued> files = std::move(amiga_);
  amiga_.clear();
  std::vector<fs::path> paths;
  for (const Queued& file : files) paths.emplace_back(file.path);
  const fs::path staging = fs::temp_directory_path() / ("corvane-uade-" + util::random_token(9));
  const auto answers = tools_->uade().get_info(paths, staging);
  std::vector<FileRecords> batch;
  for (const Queued& file : files) {
    check_stop();
    std::optional<retro::UadeInfo> info;
    if (auto it = answers.find(file.path); it != answers.end()) info = it->second;
    try {
      batch.push_back({file.path, file.mtime,
                       expand_tags(file.path, "amiga", songlengths_, sid_length_, info, tools_)});
    } catch (const fs::filesystem_error& e) {
      log().debug("scan : fichier ignoré, {}", e.what());
    }
  }
  if (!batch.empty()) {
    before_write();
    library_._store_batch(batch, started_at_);
  }
}

}  // namespace

Library::~Library() {
  // Joined outside the lock: a scan's callback may be starting another scan, which is then
  // stopped and joined in the next round.
  for (;;) {
    std::vector<std::jthread> threads;
    {
      std::lock_guard lock(thread_mutex_);
      threads = std::move(retired_scans_);
      retired_scans_.clear();
      if (scan_thread_.joinable()) threads.push_back(std::move(scan_thread_));
    }
    if (threads.empty()) return;
    for (auto& thread : threads) thread.request_stop();
  }  // each round's threads are joined as the vector goes
}

void Library::set_retro_tools(const retro::RetroTools* tools) noexcept {
  retro_tools_.store(tools);
}

bool Library::start_scan(const std::string& folder, double sid_length) {
  return start_scan(std::vector<std::string>{folder}, sid_length);
}

bool Library::start_scan(const std::vector<std::string>& folders, double sid_length) {
  {
    std::lock_guard lock(status_mutex_);
    if (status_.scanning) return false;
    status_ = ScanStatus{};
    status_.scanning = true;
    status_.warning = std::string();
    ++running_scans_;
  }
  std::lock_guard lock(thread_mutex_);
  if (scan_thread_.joinable()) {
    // The previous scan has ended (scanning was false) but its thread may still be finishing its
    // callbacks; a callback that starts a scan must not wait for itself: its thread is kept and
    // joined later.
    if (scan_thread_.get_id() == std::this_thread::get_id()) {
      retired_scans_.push_back(std::move(scan_thread_));
    } else {
      scan_thread_.join();
      retired_scans_.clear();  // joins them
    }
  }
  try {
    scan_thread_ = std::jthread([this, folders, sid_length](std::stop_token stop) {
      util::name_this_thread("scan");
      run_scan(folders, sid_length, std::move(stop));
    });
  } catch (...) {
    std::lock_guard status_lock(status_mutex_);
    status_.scanning = false;
    --running_scans_;
    scan_finished_.notify_all();
    throw;
  }
  return true;
}

void Library::_stop_scan() {
  std::lock_guard lock(thread_mutex_);
  scan_thread_.request_stop();
}

void Library::wait_scan_finished() {
  std::unique_lock lock(status_mutex_);
  scan_finished_.wait(lock, [this] { return running_scans_ == 0; });
}

ScanStatus Library::scan_status() const {
  std::lock_guard lock(status_mutex_);
  return status_;
}

void Library::_set_scan_file_hook(std::function<void(const std::string& path)> hook) {
  std::lock_guard lock(status_mutex_);
  scan_file_hook_ = std::move(hook);
}

void Library::update_status(const std::function<void(ScanStatus&)>& change) {
  std::lock_guard lock(status_mutex_);
  change(status_);
}

void Library::run_scan(std::vector<std::string> folders, double sid_length, std::stop_token stop) {
  std::string error;
  try {
    std::function<void(const std::string&)> hook;
    {
      std::lock_guard lock(status_mutex_);
      hook = scan_file_hook_;
    }
    ScanRun run(
        *this, retro_tools_.load(), sid_length,
        [this](const std::function<void(ScanStatus&)>& change) { update_status(change); },
        std::move(hook), stop);
    run.run(folders);
  } catch (const ScanStopped&) {
    error = "scan interrompu";
    // What the scan stored so far shows in the album views at once.
    try {
      _rebuild_albums();
    } catch (const std::exception& e) {
      log().warning("scan : albums non reconstruits, {}", e.what());
    }
  } catch (const std::exception& e) {
    error = e.what();
    if (error.empty()) error = "erreur inconnue";
  } catch (...) {
    error = "erreur inconnue";
  }
  if (!error.empty()) log().warning("scan : {}", error);
  update_status([&](ScanStatus& s) {
    s.scanning = false;
    s.finished_at = util::epoch_now();
    s.error = error;
  });
  if (error.empty()) {
    try {
      _run_scan_done();
    } catch (const std::exception& e) {
      log().warning("scan : rappel de fin en échec, {}", e.what());
    }
  }
  std::lock_guard lock(status_mutex_);
  --running_scans_;
  scan_finished_.notify_all();
}

}  // namespace corvane::library
