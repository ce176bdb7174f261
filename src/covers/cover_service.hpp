#pragma once
// Which image to show for an album or a track: covers embedded in the music files or beside them
// (kept as small copies in the cover cache), generated covers for retro albums, and covers
// downloaded from the online services by one background worker.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "covers/cover_cache.hpp"
#include "covers/online_source.hpp"
#include "library/cover_image.hpp"
#include "library/library.hpp"

namespace corvane::covers {

inline constexpr double RETRY_MISSING = 2592000;  // seconds (30 days)
inline constexpr std::size_t MEMORY_CACHE_SIZE = 300;

using library::CoverImage;

// What `status` shows of the backfill. `offline` is true only while a connection failure pause runs
// (the bridge writes the member only then).
struct CoverProgress {
  bool running = false;
  std::string phase;  // "", "checking" or "downloading"
  std::int64_t checked = 0;
  std::int64_t total = 0;
  std::int64_t queued = 0;
  std::int64_t done = 0;
  std::int64_t found = 0;
  bool offline = false;
  bool operator==(const CoverProgress&) const = default;
};

// The cover picture of a music file (embedded, else an image file of its folder) with its MIME
// type, or nothing.
using ExtractCover = std::function<std::optional<CoverImage>(const std::string& path)>;
// The demo screenshot of a retro track: its bytes, or nothing. Throws like OnlineSource::find.
using DemoFind = std::function<std::optional<std::string>(const library::Track& track)>;

struct CoverServiceOptions {
  std::filesystem::path cache_folder;  // the "covers" folder of the data folder
  std::function<bool()> online_covers = [] { return false; };  // setting `online_covers`
  std::function<bool()> demo_covers = [] { return false; };    // setting `demo_covers`
  ExtractCover extract_cover;                                  // required
  DemoFind demo_source;  // empty: no demo source, demo covers never in effect
  // Pauses of the worker; tests shorten them.
  std::chrono::milliseconds rate_limit_pause{30000};
  std::chrono::milliseconds offline_pause{300000};
  std::chrono::milliseconds error_pause{1000};
  std::function<double()> now;  // seconds since the epoch; empty: the system clock
};

class CoverService {
 public:
  // Creates the cache folder and starts the worker. `library` and `online` must outlive the
  // service. Throws std::filesystem::filesystem_error when the folder cannot be created.
  CoverService(library::Library& library, OnlineSource& online, CoverServiceOptions options);
  // Stops the worker and a running backfill pass (each ends after its current step) and waits for
  // them.
  ~CoverService();
  CoverService(const CoverService&) = delete;
  CoverService& operator=(const CoverService&) = delete;

  // The album's cover, or nothing. When none is known and a download may be tried, the album goes
  // to the front of the queue and the call waits for it up to `wait`. Thread-safe.
  std::optional<CoverImage> get(std::int64_t album_id,
                                std::chrono::milliseconds wait = std::chrono::milliseconds(0));
  // The cover of one track: its demo screenshot while demo covers are on, else its album's.
  std::optional<CoverImage> get_track(
      std::int64_t track_id, std::chrono::milliseconds wait = std::chrono::milliseconds(0));
  // Whether demo covers are in effect (a demo source is present and the setting is on).
  bool demo_enabled() const;

  // For each album id (same order), whether a page should ask for its cover: true when a picture
  // is known (a retro album's generated cover, a picture of its files, a downloaded cover) or may
  // still be found by asking (its files not looked at since the last backfill, an online look-up
  // allowed); false when asking would give nothing (also for an unknown id). Decided answers are
  // kept until the next backfill or until a cover request or download changes them, so a list
  // reads the disk once per album. Thread-safe.
  std::vector<bool> has_covers(const std::vector<std::int64_t>& album_ids);

  // Forgets what is known about local covers and, when online or demo covers are on, starts a pass
  // that queues every album still lacking a cover. Returns at once. Thread-safe.
  void backfill();
  // Forgets every online miss and the offline pause, then runs `backfill`.
  void rescan();
  CoverProgress progress() const;

  // The shutdown step: asks the worker and a backfill pass to stop, wakes every caller waiting for
  // a download (it gets what is known without one), and makes `backfill` do nothing from then on.
  // Returns at once; the service stays usable for reading covers. Never throws.
  void stop() noexcept;

 private:
  struct Item {
    bool track = false;
    std::int64_t id = 0;
    auto operator<=>(const Item&) const = default;
  };
  struct Signal {
    bool set = false;  // guarded by the service's mutex_
  };
  enum class Retry { none, rate, offline };

  double now() const;
  bool online_on() const;
  bool offline() const;

  // Look-ups outside the lock (they read the library and the disk).
  std::optional<CoverImage> local_cover(std::int64_t album_id);
  std::optional<std::string> file_cover(std::int64_t album_id, const library::Track& track);
  std::optional<CoverImage> downloaded_cover(const library::Album& album,
                                             const std::optional<library::Track>& track) const;
  std::optional<CoverImage> demo_file(const library::Track& track) const;
  bool may_fetch_album(std::int64_t album_id);
  // What has_covers answers for one album.
  bool picture_known(const library::AlbumCoverFacts& facts);
  bool may_fetch_demo(const std::optional<library::Track>& track);
  bool status_allows(const std::string& key);

  std::shared_ptr<Signal> enqueue_locked(Item item, bool urgent);
  void wait_for(const std::shared_ptr<Signal>& signal, std::chrono::milliseconds wait);
  void remember_locked(std::int64_t album_id, const CoverImage& image);

  void run(std::stop_token stop);
  Retry fetch(const Item& item);
  Retry fetch_album(std::int64_t album_id);
  Retry fetch_demo(const library::Track& track);
  void go_offline(std::string_view message);
  void report_done(const Item& item);
  bool pause(std::stop_token& stop, std::chrono::milliseconds duration);
  void backfill_pass(std::stop_token stop);

  library::Library& library_;
  OnlineSource& online_;
  CoverServiceOptions options_;
  CoverCache cache_;

  mutable std::mutex mutex_;
  std::condition_variable_any work_;  // the worker waits for items
  std::condition_variable done_;      // callers wait for their item's signal
  // Memory cache: most recently used first.
  std::list<std::pair<std::int64_t, CoverImage>> memory_;
  std::unordered_map<std::int64_t, decltype(memory_)::iterator> memory_index_;
  std::deque<Item> queue_;
  std::map<Item, std::shared_ptr<Signal>> pending_;
  std::set<std::int64_t> no_cover_;
  std::unordered_map<std::int64_t, bool> known_;  // has_covers answers kept, by album id
  std::set<std::int64_t> backfill_set_;
  CoverProgress progress_;
  double offline_until_ = 0;
  bool stopped_ = false;  // guarded by mutex_

  std::mutex pass_mutex_;  // starting and joining backfill passes
  std::jthread pass_;
  std::jthread worker_;  // last: stopped and joined first
};

}  // namespace corvane::covers
