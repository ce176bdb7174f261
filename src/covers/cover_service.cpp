/*
 * Finds the picture of an album or track, trying memory, then the disk and the music file, then an
 * online look-up. Requests and the backfill put items in one queue, which a single worker thread
 * empties; a request may wait on its item's Signal, then reads the result back from the disk.
 * mutex_ guards the queue, the memory caches, the progress and the offline deadline, and is
 * released around file, library and network work. Functions ending in _locked expect the caller to
 * hold it. pass_mutex_ guards only the backfill thread and is taken before mutex_.
 */
#include "covers/cover_service.hpp"

#include <array>

#include "covers/retro_cover.hpp"
#include "platform/image.hpp"
#include "util/log.hpp"
#include "util/thread_name.hpp"
#include "util/time.hpp"
#include "util/utf8.hpp"

namespace corvane::covers {

namespace {

// Names that stand for no artist or no album, case-folded.
constexpr std::array<std::string_view, 5> UNKNOWN{"album inconnu", "artiste inconnu",
                                                  "artistes divers", "various artists", ""};

bool is_unknown(std::string_view name) {
  const std::string folded = util::casefold(name);
  for (const auto unknown : UNKNOWN) {
    if (folded == unknown) return true;
  }
  return false;
}

// Kind names of the retro families and, among them, of the demo-scene formats.
bool is_retro_kind(std::string_view kind) {
  return kind == "module" || kind == "sid" || kind == "amiga" || kind == "game" ||
         kind == "stream" || kind == "midi";
}
bool is_demo_kind(std::string_view kind) {
  return kind == "sid" || kind == "amiga" || kind == "module";
}

// Key under which a screenshot look-up is recorded in the library's online cover statuses, where
// album look-ups use the album key.
std::string demo_key(std::string_view path) {
  return "demo\x1f" + std::string(path);
}

CoverImage image_of(std::string bytes) {
  // The type is read before the bytes are moved into the result.
  std::string mime = platform::sniff_image_mime(bytes);
  return {std::move(bytes), std::move(mime)};
}

}  // namespace

// The worker starts in the body, after the members listed here are set, because run uses them at
// once. cache_ reads options_, so options_ must be declared before it in the class.
CoverService::CoverService(library::Library& library, OnlineSource& online,
                           CoverServiceOptions options)
    : library_(library),
      online_(online),
      options_(std::move(options)),
      cache_(options_.cache_folder) {
  worker_ = std::jthread([this](std::stop_token stop) {
    util::name_this_thread("covers");
    run(std::move(stop));
  });
}

CoverService::~CoverService() {
  stop();
}

// Releases waiting requests and asks both threads to end, without joining them here. stopped_ is
// set before pass_mutex_ is taken: a backfill running at the same time either sees the flag and
// starts no pass, or has already stored its pass in pass_, where the stop request reaches it.
void CoverService::stop() noexcept {
  {
    std::lock_guard lock(mutex_);
    stopped_ = true;
  }
  done_.notify_all();
  worker_.request_stop();
  std::lock_guard lock(pass_mutex_);
  pass_.request_stop();
}

double CoverService::now() const {
  return options_.now ? options_.now() : util::epoch_now();
}

bool CoverService::online_on() const {
  return options_.online_covers && options_.online_covers();
}

bool CoverService::demo_enabled() const {
  return options_.demo_source && options_.demo_covers && options_.demo_covers();
}

bool CoverService::offline() const {
  std::lock_guard lock(mutex_);
  return offline_until_ > now();
}

// ---- Reading covers ----

std::optional<CoverImage> CoverService::get(std::int64_t album_id, std::chrono::milliseconds wait) {
  {
    std::lock_guard lock(mutex_);
    if (const auto it = memory_index_.find(album_id); it != memory_index_.end()) {
      // Moves the entry to the front, the most recently used end. splice keeps list iterators
      // valid, so memory_index_ needs no update.
      memory_.splice(memory_.begin(), memory_, it->second);
      return it->second->second;
    }
  }
  // Runs without the lock, since it may query the library, read files and extract a picture.
  std::optional<CoverImage> cover = local_cover(album_id);
  if (!cover && may_fetch_album(album_id)) {
    std::shared_ptr<Signal> signal;
    {
      std::lock_guard lock(mutex_);
      // Queued even when wait is zero: the caller then gets nothing now, but a later request can
      // find the downloaded file.
      signal = enqueue_locked({false, album_id}, true);
    }
    if (wait.count() > 0) {
      wait_for(signal, wait);
      // Reached after a finished look-up, a time-out or a stop alike; the disk decides whether
      // there is a cover.
      if (const auto album = library_.album_row(album_id)) {
        cover = downloaded_cover(*album, library_.cover_track(album_id));
      }
    }
  }
  std::lock_guard lock(mutex_);
  if (cover) {
    remember_locked(album_id, *cover);
    known_[album_id] = true;
  } else {
    known_.erase(album_id);  // decided again from what this request left on the disk
  }
  return cover;
}

// Prefers the track's own demo screenshot and falls back to its album's cover. The wait applies to
// each look-up separately, so a call can block for up to twice that time.
std::optional<CoverImage> CoverService::get_track(std::int64_t track_id,
                                                  std::chrono::milliseconds wait) {
  const std::optional<library::Track> track = library_.track(track_id);
  if (!track) return std::nullopt;
  const std::optional<std::int64_t> album_id = library_.album_id_for_key(track->album_key);
  if (is_demo_kind(track->kind) && demo_enabled()) {
    if (!CoverCache::exists(cache_.demo_image(track->path)) && may_fetch_demo(track)) {
      std::shared_ptr<Signal> signal;
      {
        std::lock_guard lock(mutex_);
        signal = enqueue_locked({true, track_id}, true);
      }
      if (wait.count() > 0) wait_for(signal, wait);
    }
    if (auto shot = demo_file(*track)) return shot;
  }
  if (!album_id) return std::nullopt;
  return get(*album_id, wait);
}

// A retro album ends in the first branch with its screenshot or generated cover, so this never
// returns nothing for one. Other albums try the picture from the music file first, then the
// downloaded image.
std::optional<CoverImage> CoverService::local_cover(std::int64_t album_id) {
  const std::optional<library::Track> track = library_.cover_track(album_id);
  const std::optional<library::Album> album = library_.album_row(album_id);
  if (track && is_retro_kind(track->kind)) {
    if (demo_enabled() && is_demo_kind(track->kind)) {
      if (auto shot = demo_file(*track)) return shot;
    }
    return CoverImage{retro_cover(track->kind, album ? album->title : "", track->codec),
                      std::string(SVG_MIME)};
  }
  if (track) {
    bool known_without = false;
    {
      std::lock_guard lock(mutex_);
      known_without = no_cover_.contains(album_id);
    }
    if (!known_without) {
      if (auto bytes = file_cover(album_id, *track)) return image_of(std::move(*bytes));
    }
  }
  if (!album) return std::nullopt;
  return downloaded_cover(*album, track);
}

std::optional<std::string> CoverService::file_cover(std::int64_t album_id,
                                                    const library::Track& track) {
  const auto copy = cache_.local_copy(track.path, track.mtime);
  // The copy on the disk spares another extraction; its name holds the modification time, so an
  // edited file is looked at again.
  if (auto bytes = CoverCache::read(copy)) return bytes;
  const auto none = cache_.local_none(track.path, track.mtime);
  if (!CoverCache::exists(none)) {
    std::optional<CoverImage> found;
    if (options_.extract_cover) found = options_.extract_cover(track.path);
    if (found && !found->bytes.empty()) {
      std::string thumbnail = platform::make_thumbnail(found->bytes);
      try {
        CoverCache::write(copy, thumbnail);
      } catch (const std::exception& e) {
        // A failed write is only logged: the thumbnail is still returned, and the next call that
        // finds no copy extracts it again.
        log().warning("Pochettes : erreur {}", e.what());
      }
      return thumbnail;
    }
    try {
      CoverCache::write(none, "");
    } catch (const std::exception& e) {
      log().warning("Pochettes : erreur {}", e.what());
    }
  }
  // Reached both for an older marker and for one just attempted. The set spares later calls the
  // disk checks, and still records the answer if the marker could not be written.
  std::lock_guard lock(mutex_);
  no_cover_.insert(album_id);
  known_.erase(album_id);  // it may have been kept as "not looked at yet"
  return std::nullopt;
}

std::optional<CoverImage> CoverService::downloaded_cover(
    const library::Album& album, const std::optional<library::Track>& track) const {
  // For a retro album the downloaded picture is the screenshot of its cover track, stored by path
  // and not by album key.
  if (track && is_retro_kind(track->kind)) return demo_file(*track);
  if (auto bytes = CoverCache::read(cache_.album_image(album.key))) {
    return image_of(std::move(*bytes));
  }
  return std::nullopt;
}

std::optional<CoverImage> CoverService::demo_file(const library::Track& track) const {
  if (auto bytes = CoverCache::read(cache_.demo_image(track.path))) {
    return image_of(std::move(*bytes));
  }
  return std::nullopt;
}

// Stores or refreshes an entry as the most recently used, then drops entries from the back until
// the size limit holds. The caller must hold mutex_.
void CoverService::remember_locked(std::int64_t album_id, const CoverImage& image) {
  if (const auto it = memory_index_.find(album_id); it != memory_index_.end()) {
    it->second->second = image;
    memory_.splice(memory_.begin(), memory_, it->second);
    return;
  }
  memory_.emplace_front(album_id, image);
  memory_index_[album_id] = memory_.begin();
  while (memory_.size() > MEMORY_CACHE_SIZE) {
    // The index entry goes first, because its key is read from the list node that pop_back
    // destroys.
    memory_index_.erase(memory_.back().first);
    memory_.pop_back();
  }
}

// Answers in the order of the ids given, repeated ids included: {7, 7, 9} decides 7 once and
// returns three values. The library and the files are consulted in one batch between the two
// locked sections.
std::vector<bool> CoverService::has_covers(const std::vector<std::int64_t>& album_ids) {
  std::unordered_map<std::int64_t, bool> answers;
  std::vector<std::int64_t> undecided;
  {
    std::lock_guard lock(mutex_);
    for (const std::int64_t id : album_ids) {
      if (answers.contains(id)) continue;
      if (memory_index_.contains(id)) {
        answers[id] = true;
      } else if (const auto it = known_.find(id); it != known_.end()) {
        answers[id] = it->second;
      } else {
        answers[id] = false;  // an id the library does not list stays false
        undecided.push_back(id);
      }
    }
  }
  if (!undecided.empty()) {
    // Every answer is kept, "not looked at yet" too: whatever looks at the files (a cover
    // request, the backfill) or downloads forgets the album's answer.
    std::vector<std::pair<std::int64_t, bool>> keep;
    for (const auto& facts : library_.album_cover_facts(undecided)) {
      const bool answer = picture_known(facts);
      answers[facts.album.id] = answer;
      keep.emplace_back(facts.album.id, answer);
    }
    std::lock_guard lock(mutex_);
    // emplace leaves an answer that another thread stored in the meantime as it is.
    for (const auto& [id, answer] : keep) known_.emplace(id, answer);
  }
  std::vector<bool> out;
  out.reserve(album_ids.size());
  for (const std::int64_t id : album_ids) out.push_back(answers[id]);
  return out;
}

// Tests only whether files exist and opens no picture, so a long list of albums stays cheap. True
// can therefore mean "worth asking for" and not only "present".
bool CoverService::picture_known(const library::AlbumCoverFacts& facts) {
  const auto& track = facts.cover_track;
  // A retro album always has its generated cover.
  if (track && is_retro_kind(track->kind)) return true;
  if (track && CoverCache::exists(cache_.local_copy(track->path, track->mtime))) return true;
  if (CoverCache::exists(cache_.album_image(facts.album.key))) return true;
  if (track) {
    bool looked = CoverCache::exists(cache_.local_none(track->path, track->mtime));
    if (!looked) {
      std::lock_guard lock(mutex_);
      looked = no_cover_.contains(facts.album.id);
    }
    // Not looked at yet: asking reads the files and leaves the answer on the disk.
    if (!looked) return true;
  }
  // No picture of its own: only an online look-up may still give one. A connection pause is
  // passing, so it does not count here.
  const bool online = online_on() && !is_unknown(facts.album.artist) &&
                      !is_unknown(facts.album.title) && status_allows(facts.album.key);
  return online;
}

// ---- Decisions about online look-ups ----

bool CoverService::status_allows(const std::string& key) {
  // No record allows a look-up and a recorded find rules one out. A recorded miss allows another
  // once it is older than RETRY_MISSING: were that 500, a miss checked at 1000 would block until
  // now() passes 1500.
  const std::optional<library::OnlineCoverStatus> status = library_.online_cover_status(key);
  if (!status) return true;
  if (status->found) return false;
  return status->checked_at < now() - RETRY_MISSING;
}

// Asked before queueing and again by the worker in fetch_album, because the options, the
// connection state or the recorded status can change while an item waits. The pause is tested
// first, which spares the library queries.
bool CoverService::may_fetch_album(std::int64_t album_id) {
  if (offline()) return false;
  const std::optional<library::Album> album = library_.album_row(album_id);
  if (!album) return false;
  const std::optional<library::Track> track = library_.cover_track(album_id);
  if (track && is_retro_kind(track->kind)) return may_fetch_demo(track);
  if (!online_on() || is_unknown(album->artist) || is_unknown(album->title)) return false;
  return status_allows(album->key);
}

bool CoverService::may_fetch_demo(const std::optional<library::Track>& track) {
  if (!track || !is_demo_kind(track->kind) || !demo_enabled()) return false;
  if (offline()) return false;
  if (CoverCache::exists(cache_.demo_image(track->path))) return false;
  return status_allows(demo_key(track->path));
}

// ---- Queue ----

std::shared_ptr<CoverService::Signal> CoverService::enqueue_locked(Item item, bool urgent) {
  // pending_ holds an item from queueing until it is reported done, so repeated requests share one
  // Signal and a non-urgent one adds no second queue entry.
  auto [it, added] = pending_.try_emplace(item, nullptr);
  if (added) {
    it->second = std::make_shared<Signal>();
    queue_.push_back(item);
  }
  if (urgent) {
    // Moves a queued item to the front without duplicating it. An item the worker has already
    // taken is queued once more; its second turn repeats the checks in fetch before any look-up.
    std::erase(queue_, item);
    queue_.push_front(item);
  }
  work_.notify_all();
  return it->second;
}

void CoverService::wait_for(const std::shared_ptr<Signal>& signal, std::chrono::milliseconds wait) {
  std::unique_lock lock(mutex_);
  // The Signal is read under mutex_, which the worker holds when setting it. The caller's shared
  // pointer keeps it alive after the item has left pending_.
  done_.wait_for(lock, wait, [&] { return signal->set || stopped_; });
}

// ---- Worker ----

bool CoverService::pause(std::stop_token& stop, std::chrono::milliseconds duration) {
  std::unique_lock lock(mutex_);
  // The condition is always false, so the notification sent by enqueue_locked does not shorten the
  // pause; only the full duration or a stop request ends it.
  work_.wait_for(lock, stop, duration, [] { return false; });
  return !stop.stop_requested();
}

void CoverService::run(std::stop_token stop) {
  while (!stop.stop_requested()) {
    std::optional<Item> taken;
    try {
      Item item;
      {
        std::unique_lock lock(mutex_);
        // Gives false only when a stop is requested while the queue is empty.
        if (!work_.wait(lock, stop, [&] { return !queue_.empty(); })) return;
        item = queue_.front();
        queue_.pop_front();
        taken = item;
      }
      Retry retry = Retry::none;
      try {
        retry = fetch(item);
      } catch (const std::exception& e) {
        // An exception from fetch leaves retry at none, so the item is reported done and its
        // waiters are released.
        log().warning("Pochettes : erreur {}", e.what());
      }
      if (retry != Retry::none) {
        const bool offline_pause = retry == Retry::offline;
        if (!pause(stop, offline_pause ? options_.offline_pause : options_.rate_limit_pause)) {
          // The item's Signal stays unset here; stop has already released the waiters through
          // stopped_.
          return;
        }
        std::lock_guard lock(mutex_);
        if (offline_pause) {
          // Ends the pause explicitly and does not rely on the clock: if offline() were still
          // true, the retried item would be refused by fetch and reported done without a look-up.
          offline_until_ = 0;
          progress_.offline = false;
        }
        // The same item goes first again; its signal stays unset meanwhile.
        std::erase(queue_, item);
        queue_.push_front(item);
        continue;
      }
      report_done(item);
    } catch (const std::exception& e) {
      log().warning("Pochettes : erreur {}", e.what());
      if (taken) {
        // Release whoever waits for the item, so it can be queued again later.
        std::lock_guard lock(mutex_);
        if (const auto it = pending_.find(*taken); it != pending_.end()) {
          it->second->set = true;
          pending_.erase(it);
        }
        done_.notify_all();
      }
      if (!pause(stop, options_.error_pause)) return;
    }
  }
}

void CoverService::report_done(const Item& item) {
  bool has_cover = false;
  if (!item.track) {
    if (const auto album = library_.album_row(item.id)) {
      // Read back from the disk before the lock is taken, so that file access does not hold up
      // other threads.
      has_cover = downloaded_cover(*album, library_.cover_track(item.id)).has_value();
    }
  }
  std::lock_guard lock(mutex_);
  // The entry can be gone already when an urgent request queued the item twice and its first turn
  // has finished.
  if (const auto it = pending_.find(item); it != pending_.end()) {
    it->second->set = true;
    pending_.erase(it);
  }
  done_.notify_all();
  if (!item.track) known_.erase(item.id);
  // Only albums queued by the backfill count towards its progress; those fetched purely on request
  // are not in the set.
  if (!item.track && backfill_set_.erase(item.id) > 0) {
    ++progress_.done;
    if (has_cover) ++progress_.found;
    // During "checking" the set can be empty for a moment while more albums are still to come, so
    // only the later phase may end the pass here.
    if (backfill_set_.empty() && progress_.phase == "downloading") progress_.running = false;
  }
}

CoverService::Retry CoverService::fetch(const Item& item) {
  if (!item.track) return fetch_album(item.id);
  const std::optional<library::Track> track = library_.track(item.id);
  // An empty track, as for an id the library no longer has, is refused here, so the line below
  // always has a value.
  if (!may_fetch_demo(track)) return Retry::none;
  return fetch_demo(*track);
}

void CoverService::go_offline(std::string_view message) {
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(options_.offline_pause);
  {
    std::lock_guard lock(mutex_);
    // With now() at 1000 and a pause of 60 s, offline() stays true until 1060. Meanwhile the
    // may_fetch functions refuse new look-ups, so requests return without queueing or waiting.
    offline_until_ = now() + std::chrono::duration<double>(options_.offline_pause).count();
    progress_.offline = true;
  }
  log().info("{}{} s", message, seconds.count());
}

CoverService::Retry CoverService::fetch_album(std::int64_t album_id) {
  if (!may_fetch_album(album_id)) return Retry::none;
  const std::optional<library::Album> album = library_.album_row(album_id);
  if (!album) return Retry::none;
  const std::optional<library::Track> track = library_.cover_track(album_id);
  if (downloaded_cover(*album, track)) return Retry::none;
  if (track && is_retro_kind(track->kind)) {
    const Retry retry = fetch_demo(*track);
    std::lock_guard lock(mutex_);
    // The memory cache may hold the generated cover; dropping the entry lets the next request pick
    // up the screenshot.
    if (const auto it = memory_index_.find(album_id); it != memory_index_.end()) {
      memory_.erase(it->second);
      memory_index_.erase(it);
    }
    return retry;
  }

  std::optional<std::string> image;
  try {
    image = online_.find(album->artist, album->title);
  } catch (const ImageUnavailable&) {
    log().info("Pochette de « {} » : image momentanément indisponible", album->title);
    // No status is recorded, so a later request may try again; the same goes for the HTTP errors
    // below.
    return Retry::none;
  } catch (const platform::HttpStatusError& e) {
    if (e.status() == 429 || e.status() == 503) return Retry::rate;
    return Retry::none;
  } catch (const std::exception&) {
    // No connection, a time-out, an answer that cannot be decoded: pause every look-up.
    go_offline("Pochettes : pas de connexion, reprise dans ");
    return Retry::offline;
  }
  // The image is written before the status. If the write throws, no find is recorded and the album
  // can still be looked up later.
  if (image) CoverCache::write(cache_.album_image(album->key), *image);
  log().info("Pochette en ligne de « {} » : {}", album->title, image ? "trouvée" : "introuvable");
  library_.set_online_cover_status(album->key, image.has_value());
  return Retry::none;
}

CoverService::Retry CoverService::fetch_demo(const library::Track& track) {
  if (!options_.demo_source) return Retry::none;
  std::optional<std::string> image;
  try {
    image = options_.demo_source(track);
  } catch (const ImageUnavailable&) {
    log().info("Capture de démo de « {} » : image momentanément indisponible", track.title);
    return Retry::none;
  } catch (const platform::HttpStatusError& e) {
    if (e.status() == 429 || e.status() == 503) return Retry::rate;
    return Retry::none;
  } catch (const std::exception&) {
    go_offline("Captures de démos : pas de connexion, reprise dans ");
    return Retry::offline;
  }
  if (image) CoverCache::write(cache_.demo_image(track.path), *image);
  log().info("Capture de démo de « {} » : {}", track.title, image ? "trouvée" : "introuvable");
  // Found or not, the result is recorded under the screenshot's own key, which status_allows
  // consults in may_fetch_demo.
  library_.set_online_cover_status(demo_key(track.path), image.has_value());
  return Retry::none;
}

// ---- Backfill ----

void CoverService::backfill() {
  {
    std::lock_guard lock(mutex_);
    if (stopped_) return;
    // Forgets every answer held in memory, so that covers added or changed since are noticed even
    // when online look-ups are off.
    memory_.clear();
    memory_index_.clear();
    no_cover_.clear();
    known_.clear();
  }
  cache_.remove_none_markers();
  {
    std::lock_guard lock(mutex_);
    known_.clear();  // also what was decided from the markers while they were being removed
  }
  if (!online_on() && !demo_enabled()) return;
  {
    std::lock_guard lock(mutex_);
    // The worker may be in a connection pause, so that flag survives the reset of the counters.
    const bool offline_now = progress_.offline;
    progress_ = CoverProgress{};
    progress_.running = true;
    progress_.phase = "checking";
    progress_.offline = offline_now;
  }
  // Held until the new thread is stored, so two calls cannot both start a pass. Replacing pass_
  // joins the old thread, which itself needs mutex_; that one must therefore not be held at this
  // point.
  std::lock_guard lock(pass_mutex_);
  // A pass still checking ends after its current album; the new one starts from the beginning.
  pass_ = std::jthread();
  // Stopped meanwhile: no new pass.
  {
    std::lock_guard state_lock(mutex_);
    if (stopped_) return;
  }
  pass_ = std::jthread([this](std::stop_token stop) {
    util::name_this_thread("cover-backfill");
    backfill_pass(std::move(stop));
  });
}

void CoverService::backfill_pass(std::stop_token stop) {
  try {
    const std::vector<std::int64_t> ids = library_.album_ids();
    {
      std::lock_guard lock(mutex_);
      progress_.total = static_cast<std::int64_t>(ids.size());
      backfill_set_.clear();
    }
    for (const std::int64_t id : ids) {
      // A stopped pass leaves the phase and the running flag alone, since they may already
      // describe its successor.
      if (stop.stop_requested()) return;
      if (may_fetch_album(id)) {
        const std::optional<library::Track> track = library_.cover_track(id);
        const bool retro = track && is_retro_kind(track->kind);
        // local_cover always has a generated cover for a retro album, so testing it would keep the
        // screenshot from ever being queued. may_fetch_album has already made sure that the
        // screenshot is not on the disk.
        if (retro || !local_cover(id)) {
          std::lock_guard lock(mutex_);
          // Added to the set and queued under one lock, so the worker cannot report the album done
          // before it is counted.
          backfill_set_.insert(id);
          ++progress_.queued;
          enqueue_locked({false, id}, false);
        }
      }
      std::lock_guard lock(mutex_);
      ++progress_.checked;
    }
  } catch (const std::exception& e) {
    // A failure ends the checking early, but the albums queued so far are still downloaded and
    // counted.
    log().warning("Pochettes : erreur {}", e.what());
  }
  std::lock_guard lock(mutex_);
  progress_.phase = "downloading";
  // Also ends the pass when the worker finished every queued album while it was still checking.
  if (backfill_set_.empty()) progress_.running = false;
}

void CoverService::rescan() {
  // Recorded misses and the connection pause are cleared before the pass starts, because
  // may_fetch_album would otherwise skip those albums.
  library_.clear_online_cover_misses();
  {
    std::lock_guard lock(mutex_);
    offline_until_ = 0;
  }
  backfill();
}

CoverProgress CoverService::progress() const {
  std::lock_guard lock(mutex_);
  return progress_;
}

}  // namespace corvane::covers
