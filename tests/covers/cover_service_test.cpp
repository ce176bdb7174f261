#include "covers/cover_service.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <latch>

#include <atomic>
#include <random>

#include "../fixtures/fake_http_server.hpp"
#include "../fixtures/images.hpp"
#include "util/digest.hpp"
#include "util/log.hpp"
#include "util/time.hpp"
#include "util/utf8.hpp"

namespace corvane::covers {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::FakeHttpServer;
using test::FakeReply;
using test::FakeRequest;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

std::string form_decode(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '+') {
      out += ' ';
    } else if (text[i] == '%' && i + 2 < text.size()) {
      out += static_cast<char>(std::stoi(std::string(text.substr(i + 1, 2)), nullptr, 16));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

// The fake MusicBrainz and Cover Art Archive. Search answers are given per album title: a list of
// replies used in turn (the last one stays). Each release group "<title>-id" has its image.
class FakeServices {
 public:
  void answer(const std::string& title, std::vector<FakeReply> replies) {
    std::lock_guard lock(mutex_);
    searches_[title] = std::move(replies);
  }
  // A search for `title` finds one release group with score 90, whose image is `image`.
  void cover(const std::string& title, std::string image) {
    answer(title, {FakeReply::text(
                      200, R"({"release-groups":[{"id":")" + id_of(title) + R"(","score":90}]})",
                      "application/json")});
    std::lock_guard lock(mutex_);
    images_[id_of(title)] = FakeReply::text(200, std::move(image), "image/jpeg");
  }
  void image(const std::string& title, FakeReply reply) {
    std::lock_guard lock(mutex_);
    images_[id_of(title)] = std::move(reply);
  }
  void block_first_search(std::chrono::milliseconds delay) { first_delay_ = delay; }

  std::vector<std::string> searched() const {
    std::lock_guard lock(mutex_);
    return searched_;
  }

  FakeReply operator()(const FakeRequest& r) {
    std::unique_lock lock(mutex_);
    if (r.path() == "/ws/2/release-group/") {
      const std::string query = form_decode(r.query());
      const auto start = query.find("releasegroup:\"") + 14;
      const std::string title = query.substr(start, query.find("\" AND artist:") - start);
      searched_.push_back(title);
      FakeReply reply = FakeReply::text(200, R"({"release-groups":[]})", "application/json");
      if (auto it = searches_.find(title); it != searches_.end() && !it->second.empty()) {
        reply = it->second.front();
        if (it->second.size() > 1) it->second.erase(it->second.begin());
      }
      if (searched_.size() == 1) reply.delay = first_delay_;
      return reply;
    }
    const std::string prefix = "/release-group/";
    const std::string id =
        r.path().substr(prefix.size(), r.path().find("/front-500") - prefix.size());
    if (auto it = images_.find(id); it != images_.end()) return it->second;
    return FakeReply::text(404, "");
  }

 private:
  static std::string id_of(const std::string& title) {
    std::string id;
    for (const char c : title) id += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
    return id + "-id";
  }

  mutable std::mutex mutex_;
  std::map<std::string, std::vector<FakeReply>> searches_;
  std::map<std::string, FakeReply> images_;
  std::vector<std::string> searched_;
  std::chrono::milliseconds first_delay_{0};
};

class CoverServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::random_device rd;
    dir_ = fs::temp_directory_path() / ("corvane-covers-" + std::to_string(rd()));
    fs::create_directories(dir_);
    library_.emplace(dir_ / "library.db");
    log().configure(dir_ / "debug.log", true);
  }
  void TearDown() override {
    service_.reset();
    log().configure(dir_ / "debug.log", false);
    library_.reset();
    fs::remove_all(dir_);
  }

  // The service over the fake services; online covers follow `online_`.
  CoverService& service() {
    if (!service_) {
      OnlineSourceOptions online;
      online.musicbrainz = server_.base();
      online.cover_art_archive = server_.base();
      online.limits.read_timeout = 2s;
      source_.emplace(throttle_, online);
      CoverServiceOptions options;
      options.cache_folder = dir_ / "covers";
      options.online_covers = [this] { return online_.load(); };
      options.extract_cover = [this](const std::string& path) {
        ++extractions_;
        std::lock_guard lock(mutex_);
        std::optional<CoverImage> result;
        if (auto it = pictures_.find(path); it != pictures_.end()) {
          result = CoverImage{it->second, "image/jpeg"};
        }
        return result;
      };
      options.demo_covers = [this] { return demo_.load(); };
      if (demo_shots_) {
        options.demo_source = [this](const library::Track& track) -> std::optional<std::string> {
          if (demo_gate_) demo_gate_();
          std::lock_guard lock(mutex_);
          demo_asked_.push_back(track.id);
          return "SHOT of " + track.title;
        };
      }
      options.rate_limit_pause = 200ms;
      options.offline_pause = 2000ms;
      options.error_pause = 10ms;
      options.now = [this] { return util::epoch_now() + shift_.load(); };
      service_.emplace(*library_, *source_, options);
    }
    return *service_;
  }

  std::int64_t add_album(const std::string& artist, const std::string& title,
                         const std::string& kind = "audio", double added_at = 100,
                         bool rebuild = true) {
    const std::string path = "/music/" + artist + "/" + title + "/01.flac";
    const std::string key = util::casefold(artist) + "\x1f" + util::casefold(title);
    library_->_query(
        "INSERT INTO tracks (path, subsong, mtime, title, artist, album_artist, album, album_key, "
        "added_at, kind, codec) VALUES (?, 0, 1700000000.5, 'Song', ?, ?, ?, ?, ?, ?, ?)",
        {path, artist, artist, title, key, added_at, kind,
         kind == "sid" ? std::string("PSID") : std::string("FLAC")});
    if (!rebuild) return 0;
    library_->_rebuild_albums();
    return *library_->album_id_for_key(key);
  }
  std::string path_of(std::int64_t album_id) { return library_->cover_track(album_id)->path; }
  void set_picture(std::int64_t album_id, std::string bytes) {
    std::lock_guard lock(mutex_);
    pictures_[path_of(album_id)] = std::move(bytes);
  }

  // Polls until `done` holds (at most a few seconds); the service works on its own threads.
  template <typename F>
  bool eventually(F done) {
    for (int i = 0; i < 1000; ++i) {
      if (done()) return true;
      std::this_thread::sleep_for(10ms);
    }
    return done();
  }
  bool log_has(const std::string& text) {
    for (const auto& line : log().tail(200)) {
      if (line.find(text) != std::string::npos) return true;
    }
    return false;
  }

  fs::path dir_;
  std::optional<library::Library> library_;
  FakeServices services_;
  FakeHttpServer server_{[this](const FakeRequest& r) { return services_(r); }};
  std::chrono::steady_clock::time_point clock_{};
  Throttle throttle_{[this] { return clock_; }, [this](auto d) { clock_ += d; }};
  std::optional<OnlineSource> source_;
  std::optional<CoverService> service_;
  std::atomic<bool> online_{true};
  std::atomic<bool> demo_{false};
  bool demo_shots_ = false;          // a demo source is present (set before the first service())
  std::function<void()> demo_gate_;  // run by the demo source before it answers
  std::vector<std::int64_t> demo_asked_;  // guarded by mutex_
  std::atomic<double> shift_{0};
  std::atomic<int> extractions_{0};
  std::mutex mutex_;
  std::map<std::string, std::string> pictures_;
};

TEST(MtimeText, ShortestDecimalWithPointZeroForWholeNumbers) {
  const std::pair<double, std::string> cases[] = {
      {1700000000.0, "1700000000.0"},
      {1700000000.25, "1700000000.25"},
      {0.1, "0.1"},
      {-1, "-1.0"},
      {0, "0.0"},
      {0.0001, "0.0001"},
      {1.5e-05, "1.5e-05"},
      {1e16, "1e+16"},
      {1234567890123456.0, "1234567890123456.0"},
      {1712345678.123456, "1712345678.123456"},
  };
  for (const auto& [value, text] : cases) EXPECT_EQ(mtime_text(value), text) << value;
}

TEST_F(CoverServiceTest, LocalCoverIsShrunkCachedOnDiskAndReused) {
  online_ = false;
  const auto album = add_album("Artist", "Album");
  set_picture(album, test::make_jpeg(dir_, 1200, 800));

  const auto cover = service().get(album);
  ASSERT_TRUE(cover);
  EXPECT_EQ(cover->mime_type, "image/jpeg");
  EXPECT_EQ(test::image_size(cover->bytes), (std::pair{600, 400}));
  const fs::path copy =
      dir_ / "covers" / "local" / (util::sha1_hex(path_of(album) + "|1700000000.5") + ".jpg");
  ASSERT_TRUE(fs::exists(copy));
  EXPECT_TRUE(test::read_file(copy) == cover->bytes);
  EXPECT_EQ(extractions_, 1);

  EXPECT_EQ(service().get(album), cover);  // from memory
  service().backfill();                    // empties the memory cache
  EXPECT_EQ(service().get(album), cover);  // from the disk copy
  EXPECT_EQ(extractions_, 1);

  // A new version of the file is read again.
  library_->_query("UPDATE tracks SET mtime = 1800000000 WHERE path = ?", {path_of(album)});
  service().backfill();
  EXPECT_TRUE(service().get(album));
  EXPECT_EQ(extractions_, 2);
  EXPECT_EQ(server_.request_count(), 0u);
}

TEST_F(CoverServiceTest, NoCoverIsRememberedUntilTheNextBackfill) {
  online_ = false;
  const auto album = add_album("Artist", "Album");
  EXPECT_EQ(service().get(album), std::nullopt);
  EXPECT_EQ(service().get(album), std::nullopt);
  EXPECT_EQ(extractions_, 1);
  const fs::path marker =
      dir_ / "covers" / "local" / (util::sha1_hex(path_of(album) + "|1700000000.5") + ".none");
  EXPECT_TRUE(fs::exists(marker));

  // A folder.jpg appears: the next scan's backfill removes the markers and finds it.
  set_picture(album, test::make_png(50, 40, {255, 0, 0, 255}));
  service().backfill();
  EXPECT_FALSE(fs::exists(marker));
  const auto cover = service().get(album);
  ASSERT_TRUE(cover);
  EXPECT_EQ(cover->mime_type, "image/jpeg");
  EXPECT_EQ(test::image_size(cover->bytes), (std::pair{50, 40}));
}

// What pages are told before they ask: a picture known, or one that asking may still find, is
// true; an album whose files were looked at in vain and that no online look-up may serve is false.
// Telling never reads a music file.
TEST_F(CoverServiceTest, HasCoversTellsWhetherAskingCanGiveAPicture) {
  online_ = false;
  const auto pictured = add_album("Artist", "Pictured");
  set_picture(pictured, test::make_png(20, 20, {255, 0, 0, 255}));
  const auto bare = add_album("Artist", "Bare");
  const auto retro = add_album("Hubbard", "Commando", "sid");
  const std::vector<std::int64_t> ids{pictured, bare, retro, 9999};
  // Files not looked at yet: asking will find out (the unknown id is false).
  EXPECT_EQ(service().has_covers(ids), (std::vector<bool>{true, true, true, false}));
  EXPECT_EQ(extractions_, 0);
  service().get(pictured);
  service().get(bare);
  EXPECT_EQ(service().has_covers(ids), (std::vector<bool>{true, false, true, false}));
  EXPECT_EQ(extractions_, 2);
  // The next scan's backfill forgets what the files said.
  service().backfill();
  EXPECT_EQ(service().has_covers({bare}), std::vector<bool>{true});
}

// A grid asks about every album at each showing: the files of an album not looked at yet are
// checked once, and the answer stands until something looks at them.
TEST_F(CoverServiceTest, HasCoversChecksTheDiskOncePerAlbum) {
  online_ = false;
  const auto bare = add_album("Artist", "Bare");
  EXPECT_EQ(service().has_covers({bare}), std::vector<bool>{true});
  // A marker written behind the service's back is not read again...
  CoverCache::write(
      dir_ / "covers" / "local" / (util::sha1_hex(path_of(bare) + "|1700000000.5") + ".none"), "");
  EXPECT_EQ(service().has_covers({bare}), std::vector<bool>{true});
  // ...until a cover request looks at the files.
  EXPECT_FALSE(service().get(bare));
  EXPECT_EQ(service().has_covers({bare}), std::vector<bool>{false});
  EXPECT_EQ(extractions_, 0);
}

TEST_F(CoverServiceTest, HasCoversCountsOnAnOnlineLookUpOnlyWhereOneMayRun) {
  const auto fetchable = add_album("Artist", "Fetchable");
  const auto missed = add_album("Artist", "Missed");
  const auto nobody = add_album("Various Artists", "Hits");
  service();  // makes the cache folder
  // Their files were looked at in vain (the markers a request leaves).
  for (const auto id : {fetchable, missed, nobody})
    CoverCache::write(
        dir_ / "covers" / "local" / (util::sha1_hex(path_of(id) + "|1700000000.5") + ".none"), "");
  library_->set_online_cover_status(util::casefold("Artist") + "\x1f" + "missed", false);
  EXPECT_EQ(service().has_covers({fetchable, missed, nobody}),
            (std::vector<bool>{true, false, false}));
  EXPECT_EQ(extractions_, 0);
  EXPECT_EQ(server_.request_count(), 0u);
}

TEST_F(CoverServiceTest, RetroAlbumGetsAGeneratedCoverWithoutAnyRequest) {
  const auto album = add_album("Rob Hubbard", "Commando", "sid");
  const auto cover = service().get(album, 200ms);
  ASSERT_TRUE(cover);
  EXPECT_EQ(cover->mime_type, "image/svg+xml");
  EXPECT_THAT(cover->bytes, HasSubstr("COMMODORE 64"));
  EXPECT_THAT(cover->bytes, HasSubstr(">PSID<"));
  EXPECT_THAT(cover->bytes, HasSubstr(">Commando<"));
  service().backfill();
  EXPECT_TRUE(eventually([&] { return !service().progress().running; }));
  EXPECT_EQ(service().progress().queued, 0);
  EXPECT_EQ(server_.request_count(), 0u);
  EXPECT_EQ(extractions_, 0);
  EXPECT_FALSE(service().demo_enabled());
}

TEST_F(CoverServiceTest, DownloadsAMissingCoverWithinTheWait) {
  const auto album = add_album("Miles Davis", "Kind of Blue");
  const std::string png = test::make_png(10, 10, {1, 2, 3, 255});
  services_.cover("Kind of Blue", png);

  const auto cover = service().get(album, 5000ms);
  ASSERT_TRUE(cover);
  EXPECT_TRUE(cover->bytes == png);
  EXPECT_EQ(cover->mime_type, "image/png");
  const fs::path file = dir_ / "covers" / (util::sha1_hex("miles davis\x1fkind of blue") + ".img");
  EXPECT_TRUE(fs::exists(file));
  EXPECT_EQ(library_->online_cover_status("miles davis\x1fkind of blue")->found, true);
  EXPECT_TRUE(log_has("Pochette en ligne de « Kind of Blue » : trouvée"));

  // Served from the downloaded file from now on, even after the memory cache is emptied.
  const auto requests = server_.request_count();
  service().backfill();
  EXPECT_EQ(service().get(album, 1000ms), cover);
  EXPECT_EQ(server_.request_count(), requests);
}

TEST_F(CoverServiceTest, StopWakesACallerWaitingForADownloadAndEndsBackfills) {
  demo_shots_ = true;
  demo_ = true;
  const auto sid = add_album("Rob Hubbard", "Commando", "sid", 100);
  const auto track = *library_->cover_track(sid);
  std::latch asked(1);
  std::latch answer(1);
  demo_gate_ = [&] {
    asked.count_down();
    answer.wait();  // the screenshot look-up hangs until the test lets it go
  };
  CoverService& covers = service();
  std::optional<CoverImage> cover;
  std::thread waiter([&] { cover = covers.get_track(track.id, std::chrono::hours(1)); });
  asked.wait();
  covers.stop();
  waiter.join();  // left waiting, the caller would hold the test for its hour
  answer.count_down();
  ASSERT_TRUE(cover);
  EXPECT_EQ(cover->mime_type, "image/svg+xml");  // the generated cover, known without a download

  // A scan ending after shutdown starts no pass.
  covers.backfill();
  EXPECT_FALSE(covers.progress().running);
}

TEST_F(CoverServiceTest, UnknownNamesAreNeverLookedUp) {
  const std::int64_t albums[] = {
      add_album("Various Artists", "Hits"), add_album("ARTISTES DIVERS", "Tubes"),
      add_album("Someone", "Album Inconnu"), add_album("artiste inconnu", "X"), add_album("", "Y")};
  for (const auto album : albums) EXPECT_EQ(service().get(album, 100ms), std::nullopt);
  service().backfill();
  EXPECT_TRUE(eventually([&] { return !service().progress().running; }));
  EXPECT_EQ(service().progress().checked, 5);
  EXPECT_EQ(service().progress().queued, 0);
  EXPECT_EQ(server_.request_count(), 0u);
}

TEST_F(CoverServiceTest, AMissIsNotAskedAgainForThirtyDaysUnlessRelaunched) {
  const auto album = add_album("Nobody", "Nothing");
  EXPECT_EQ(service().get(album, 5000ms), std::nullopt);
  ASSERT_EQ(services_.searched(), std::vector<std::string>{"Nothing"});
  EXPECT_TRUE(log_has("Pochette en ligne de « Nothing » : introuvable"));
  const auto status = library_->online_cover_status("nobody\x1fnothing");
  ASSERT_TRUE(status);
  EXPECT_FALSE(status->found);

  shift_ = 29 * 86400.0;
  service().backfill();
  // The pass reads the clock too: it must be over before the clock moves on.
  EXPECT_TRUE(eventually([&] { return !service().progress().running; }));
  EXPECT_EQ(service().get(album, 300ms), std::nullopt);
  EXPECT_EQ(services_.searched().size(), 1u);

  shift_ = 31 * 86400.0;
  EXPECT_EQ(service().get(album, 5000ms), std::nullopt);
  EXPECT_EQ(services_.searched().size(), 2u);

  // The relaunch button forgets misses at once.
  shift_ = 0;
  service().rescan();
  EXPECT_TRUE(eventually([&] { return services_.searched().size() == 3u; }));
}

TEST_F(CoverServiceTest, RateLimitPausesAndRetriesTheSameAlbumFirst) {
  const auto first = add_album("A", "First", "audio", 300);
  add_album("B", "Second", "audio", 200);
  services_.answer("First", {FakeReply::text(429, "slow down"), FakeReply::text(503, "busy"),
                             FakeReply::text(200, R"({"release-groups":[]})")});
  service().backfill();
  EXPECT_TRUE(eventually([&] { return !service().progress().running; }));
  EXPECT_THAT(services_.searched(), ElementsAre("First", "First", "First", "Second"));
  EXPECT_FALSE(library_
                   ->online_cover_status("a\x1f"
                                         "first")
                   ->found);
  const auto progress = service().progress();
  EXPECT_EQ(progress.done, 2);
  EXPECT_EQ(progress.found, 0);
  EXPECT_EQ(service().get(first), std::nullopt);
}

TEST_F(CoverServiceTest, ConnectionFailurePausesEveryLookup) {
  const auto first = add_album("A", "First", "audio", 300);
  const auto second = add_album("B", "Second", "audio", 200);
  FakeReply dropped;
  dropped.drop = true;
  services_.answer("First", {dropped, FakeReply::text(200, R"({"release-groups":[]})")});
  services_.cover("Second", "IMG");

  EXPECT_EQ(service().get(first, 300ms), std::nullopt);  // gives up: the item is paused
  EXPECT_TRUE(service().progress().offline);
  EXPECT_TRUE(log_has("Pochettes : pas de connexion, reprise dans 2 s"));
  // While offline, nothing is queued and nobody waits.
  const auto before = services_.searched().size();
  EXPECT_EQ(service().get(second, 3000ms), std::nullopt);
  EXPECT_TRUE(service().progress().offline);
  EXPECT_EQ(services_.searched().size(), before);
  EXPECT_FALSE(
      library_->online_cover_status("a\x1f"
                                    "first"));

  // After the pause the failed album is tried first, then the other one can be fetched.
  EXPECT_TRUE(eventually([&] {
    return library_
        ->online_cover_status(
            "a\x1f"
            "first")
        .has_value();
  }));
  EXPECT_FALSE(service().progress().offline);
  const auto cover = service().get(second, 5000ms);
  ASSERT_TRUE(cover);
  EXPECT_EQ(cover->bytes, "IMG");
  EXPECT_THAT(services_.searched(), ElementsAre("First", "First", "Second"));
}

TEST_F(CoverServiceTest, UnavailableImageRecordsNoMiss) {
  const auto album = add_album("A", "Broken");
  services_.cover("Broken", "x");
  services_.image("Broken", FakeReply::text(500, "oops"));
  EXPECT_EQ(service().get(album, 5000ms), std::nullopt);
  EXPECT_TRUE(log_has("Pochette de « Broken » : image momentanément indisponible"));
  EXPECT_FALSE(
      library_->online_cover_status("a\x1f"
                                    "broken"));
  // Asked again on the next request.
  services_.cover("Broken", "fixed");
  const auto cover = service().get(album, 5000ms);
  ASSERT_TRUE(cover);
  EXPECT_EQ(cover->bytes, "fixed");
}

TEST_F(CoverServiceTest, UrgentRequestsOvertakeTheBackfill) {
  const auto oldest = add_album("A", "Oldest", "audio", 100);
  add_album("B", "Middle", "audio", 200);
  add_album("C", "Newest", "audio", 300);
  services_.block_first_search(700ms);  // keeps the worker busy on the first album
  services_.cover("Oldest", "OLD");

  service().backfill();
  ASSERT_TRUE(eventually([&] { return service().progress().phase == "downloading"; }));
  EXPECT_EQ(service().progress().queued, 3);
  // The worker is held inside its first search, so the urgent request comes second.
  ASSERT_TRUE(eventually([&] { return services_.searched().size() == 1; }));
  const auto cover = service().get(oldest, 5000ms);
  ASSERT_TRUE(cover);
  EXPECT_EQ(cover->bytes, "OLD");
  EXPECT_TRUE(eventually([&] { return !service().progress().running; }));
  EXPECT_THAT(services_.searched(), ElementsAre("Newest", "Oldest", "Middle"));
}

TEST_F(CoverServiceTest, ProgressFollowsAWholeBackfill) {
  EXPECT_EQ(service().progress(), CoverProgress{});
  const auto local = add_album("A", "Local", "audio", 400);
  add_album("B", "Found", "audio", 300);
  add_album("C", "Missing", "audio", 200);
  add_album("Various Artists", "Skipped", "audio", 100);
  set_picture(local, test::make_png(20, 20, {0, 0, 0, 255}));
  services_.cover("Found", "FOUND");

  service().backfill();
  EXPECT_TRUE(eventually([&] { return !service().progress().running; }));
  CoverProgress expected;
  expected.phase = "downloading";
  expected.checked = 4;
  expected.total = 4;
  expected.queued = 2;
  expected.done = 2;
  expected.found = 1;
  EXPECT_EQ(service().progress(), expected);
  EXPECT_THAT(services_.searched(), ElementsAre("Found", "Missing"));

  // With both online and demo covers off, a backfill only forgets local knowledge.
  online_ = false;
  service().backfill();
  EXPECT_EQ(service().progress(), expected);
}

TEST_F(CoverServiceTest, MemoryCacheKeepsTheMostRecentlyUsed) {
  online_ = false;
  library_->_query("BEGIN");
  for (int i = 0; i < 301; ++i)
    add_album("Artist", "Album " + std::to_string(i), "audio", 1, false);
  library_->_query("COMMIT");
  library_->_rebuild_albums();
  std::vector<std::int64_t> albums;
  for (int i = 0; i < 301; ++i) {
    albums.push_back(
        *library_->album_id_for_key("artist\x1f"
                                    "album " +
                                    std::to_string(i)));
    set_picture(albums.back(), "not an image " + std::to_string(i));  // kept as received
  }
  for (const auto album : albums) ASSERT_TRUE(service().get(album));
  EXPECT_EQ(extractions_, 301);
  ASSERT_TRUE(service().get(albums[1]));  // used again: now the most recent
  fs::remove_all(dir_ / "covers" / "local");
  fs::create_directories(dir_ / "covers" / "local");
  {
    std::lock_guard lock(mutex_);
    pictures_.clear();
  }
  // Album 0 was dropped (least recently used); 1 and 300 are still in memory.
  EXPECT_TRUE(service().get(albums[1]));
  EXPECT_TRUE(service().get(albums[300]));
  EXPECT_EQ(service().get(albums[0]), std::nullopt);
  EXPECT_EQ(extractions_, 302);
}

TEST_F(CoverServiceTest, TrackCoverIsItsAlbumsCoverWithoutDemoCovers) {
  const auto album = add_album("Miles Davis", "Kind of Blue");
  services_.cover("Kind of Blue", "KOB");
  const auto track_id = library_->cover_track(album)->id;
  const auto cover = service().get_track(track_id, 5000ms);
  ASSERT_TRUE(cover);
  EXPECT_EQ(cover->bytes, "KOB");
  EXPECT_EQ(service().get_track(track_id + 1000, 100ms), std::nullopt);
  EXPECT_FALSE(service().demo_enabled());
}

TEST_F(CoverServiceTest, DemoScreenshotOfATrackIsFetchedFirstAndServed) {
  demo_shots_ = true;
  demo_ = true;
  const auto sid = add_album("Rob Hubbard", "Commando", "sid", 100);
  add_album("Other", "Newer", "audio", 200);
  services_.block_first_search(500ms);  // the backfill's first album keeps the worker busy
  ASSERT_TRUE(service().demo_enabled());
  service().backfill();
  ASSERT_TRUE(eventually([&] { return service().progress().phase == "downloading"; }));

  const auto track = *library_->cover_track(sid);
  const auto shot = service().get_track(track.id, 5000ms);
  ASSERT_TRUE(shot);
  EXPECT_EQ(shot->bytes, "SHOT of Song");
  EXPECT_TRUE(fs::exists(dir_ / "covers" / (util::sha1_hex("demo|" + track.path) + ".demo.img")));
  EXPECT_TRUE(library_->online_cover_status("demo\x1f" + track.path)->found);
  EXPECT_TRUE(log_has("Capture de démo de « Song » : trouvée"));
  // The album now shows the screenshot instead of the generated cover.
  EXPECT_EQ(service().get(sid), shot);
  EXPECT_TRUE(eventually([&] { return !service().progress().running; }));
  {
    std::lock_guard lock(mutex_);
    EXPECT_EQ(demo_asked_, std::vector<std::int64_t>{track.id});  // asked once only
  }
  // With demo covers off again, the album shows its generated cover.
  demo_ = false;
  service().backfill();
  EXPECT_EQ(service().get(sid)->mime_type, "image/svg+xml");
}

}  // namespace
}  // namespace corvane::covers
