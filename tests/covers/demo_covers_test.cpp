// Demo covers end to end: a library with retro tracks, the cover service with the demo source, and
// fake CSDb and Demozoo sites over HTTPS.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "covers/cover_service.hpp"
#include "demo_fakes.hpp"
#include "util/digest.hpp"
#include "util/time.hpp"
#include "util/utf8.hpp"

namespace corvane::covers {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace demo_test;

// Declaration order matters here: the folder comes first because the authority keeps ca.pem in it,
// the sites need the authority, and the throttle's callbacks use the clock declared above them.
// The library, demo source and service are optionals, so they can be created after the rest.
class DemoCoversTest : public ::testing::Test {
 protected:
  void SetUp() override { library_.emplace(dir_ / "library.db"); }
  void TearDown() override {
    // The service was built on the library, so it goes first; the library goes before the folder
    // that holds its database is removed.
    service_.reset();
    library_.reset();
    fs::remove_all(dir_);
  }

  // Builds the demo source and the service on the first call and returns the same service
  // afterwards, so a test can look up a cover, shift the time and look again.
  CoverService& service() {
    if (!service_) {
      DemoSourceOptions demo;
      demo.csdb = csdb_.base();
      demo.hvsc = std::string(HVSC);
      demo.demozoo = demozoo_.base();
      demo.demozoo_media = media_.base();
      demo.limits.ca_file = authority_.ca_file().string();
      // Must exist before the service asks for a demo cover, since the demo_source callback
      // dereferences it unchecked.
      demo_.emplace(throttle_, demo);
      CoverServiceOptions options;
      options.cache_folder = dir_ / "covers";
      options.demo_covers = [this] { return demo_on_.load(); };
      // Reports no cover inside any file, so embedded art cannot hide the result of a demo lookup.
      options.extract_cover = [](const std::string&) { return std::optional<CoverImage>(); };
      options.demo_source = [this](const library::Track& track) { return demo_->find(track); };
      // Real time plus an offset in seconds: raising shift_ lets days pass for the service without
      // waiting.
      options.now = [this] { return util::epoch_now() + shift_.load(); };
      service_.emplace(*library_, online_, options);
    }
    return *service_;
  }

  // A track alone on its album; returns its id.
  std::int64_t add_track(const std::string& kind, const std::string& title,
                         const std::string& artist, const std::string& path) {
    // The key joins the folded artist and title with a 0x1f byte, so Commando by Rob Hubbard gets
    // "rob hubbard", the byte, then "commando". The title also serves as the album name in the row
    // below, which gives each artist and title pair its own album.
    const std::string key = util::casefold(artist) + "\x1f" + util::casefold(title);
    library_->_query(
        "INSERT INTO tracks (path, subsong, mtime, title, artist, album_artist, album, album_key, "
        "added_at, kind, codec) VALUES (?, 0, 1700000000.0, ?, ?, ?, ?, ?, 100, ?, 'X')",
        {path, title, artist, artist, title, key, kind});
    // The row went straight into the table, so the albums are rebuilt before the key is looked up;
    // the lookups below are dereferenced unchecked and need the album to exist.
    library_->_rebuild_albums();
    return library_->cover_track(*library_->album_id_for_key(key))->id;
  }
  std::string demo_key(std::int64_t track_id) {
    return "demo\x1f" + library_->track(track_id)->path;
  }

  fs::path dir_ = temp_folder("corvane-demo-covers-");
  test::TestAuthority authority_{dir_ / "ca.pem"};
  Site csdb_{authority_};
  Site demozoo_{authority_};
  Site media_{authority_};
  std::chrono::steady_clock::time_point clock_{};
  // Sleeping only moves the fake clock forward, so the throttle's waits between requests take no
  // real time.
  Throttle throttle_{[this] { return clock_; }, [this](auto d) { clock_ += d; }};
  std::optional<library::Library> library_;
  OnlineSource online_{
      throttle_,
      {.musicbrainz = "https://127.0.0.1:9", .cover_art_archive = "https://127.0.0.1:9"}};
  std::optional<DemoSource> demo_;
  std::optional<CoverService> service_;
  std::atomic<bool> demo_on_{true};
  std::atomic<double> shift_{0};
};

TEST_F(DemoCoversTest, SidAndModuleGetScreenshotsAndMissesWaitThirtyDays) {
  // The C64 tune, found by its place in the HVSC layout.
  const std::string shot = csdb_.base() + "/gfx/releases/commando.png";
  csdb_.routes.add(
      "/search/", {{"search", "Commando"}},
      html(csdb_page(
          csdb_row("/MUSICIANS/H/Hubbard_Rob/Commando.sid", "1001", "Commando", "Rob Hubbard") +
          csdb_row("/MUSICIANS/X/Other/Commando.sid", "1002", "Commando", "Other"))));
  // Of the two rows only 1001 has a record route; choosing the other composer's row would end in a
  // 404.
  csdb_.routes.add("/webservice/", {{"id", "1001"}},
                   xml(csdb_record("Commando", {{"Commando", "C64 Crack", "1985", shot}})));
  csdb_.routes.add("/gfx/releases/commando.png", {}, png("commando"));
  // The Amiga module, through the production that features it.
  demozoo_.routes.add("/api/v1/productions/", {{"title", "space debris"}, {"supertype", "music"}},
                      json(R"({"results":[{"id":11,"author_nicks":[{"name":"Captain"}]}]})"));
  demozoo_.routes.add("/music/11/", {},
                      html(music_page(R"(<a href="/productions/501/">Demo</a>)")));
  demozoo_.routes.add(
      "/api/v1/productions/501/", {},
      json(production("production", "Demo",
                      R"({"standard_url":")" + media_.base() + "/screens/s/501.png\"}")));
  media_.routes.add("/screens/s/501.png", {}, png("debris"));
  // A tune that CSDb does not know.
  csdb_.routes.add("/search/", {{"search", "Unknown Tune"}}, html(csdb_page("")));

  const auto sid = add_track("sid", "Commando", "Rob Hubbard",
                             "/music/C64Music/MUSICIANS/H/Hubbard_Rob/Commando.sid");
  const auto mod = add_track("module", "space_debris", "Captain", "/music/mods/space_debris.mod");
  const auto miss = add_track("sid", "Unknown Tune", "Nobody", "/music/c64/unknown.sid");
  ASSERT_TRUE(service().demo_enabled());

  const auto sid_cover = service().get_track(sid, 20s);
  ASSERT_TRUE(sid_cover);
  EXPECT_EQ(sid_cover->bytes,
            PNG_SIGNATURE + "commando");
  EXPECT_EQ(sid_cover->mime_type, "image/png");
  const auto mod_cover = service().get_track(mod, 20s);
  ASSERT_TRUE(mod_cover);
  EXPECT_EQ(mod_cover->bytes,
            PNG_SIGNATURE + "debris");
  for (const auto id : {sid, mod}) {
    const std::string path = library_->track(id)->path;
    // The cache file is named by a hash of the path after "demo|", while the status key has a 0x1f
    // byte in place of the bar. The two forms are not interchangeable.
    EXPECT_TRUE(fs::exists(dir_ / "covers" / (util::sha1_hex("demo|" + path) + ".demo.img")));
    EXPECT_TRUE(library_->online_cover_status(demo_key(id))->found);
  }
  // The SID's album shows the screenshot too.
  EXPECT_EQ(service().get(*library_->album_id_for_key(library_->track(sid)->album_key)), sid_cover);

  // A miss: the album's generated cover, and a status that keeps it from being asked again.
  EXPECT_EQ(service().get_track(miss, 20s)->mime_type, "image/svg+xml");
  const auto status = library_->online_cover_status(demo_key(miss));
  ASSERT_TRUE(status);
  EXPECT_FALSE(status->found);
  // Counts search pages only, because the Commando lookup also fetches its record and picture from
  // this site. The two searches expected below are for Commando and Unknown Tune; the module was
  // looked up on Demozoo.
  const auto searches = [this] {
    std::size_t n = 0;
    for (const auto& target : csdb_.targets()) n += target.starts_with("/search/") ? 1 : 0;
    return n;
  };
  EXPECT_EQ(searches(), 2u);
  // 29 days of 86,400 seconds make 2,505,600 seconds, still inside the thirty days that a miss is
  // kept. The stored status answers, so the number of searches stays at two.
  shift_ = 29 * 86400.0;
  EXPECT_EQ(service().get_track(miss, 20s)->mime_type, "image/svg+xml");
  EXPECT_EQ(searches(), 2u);
  // Thirty days later it is asked again.
  shift_ = 31 * 86400.0;
  EXPECT_EQ(service().get_track(miss, 20s)->mime_type, "image/svg+xml");
  EXPECT_EQ(searches(), 3u);
}

}  // namespace
}  // namespace corvane::covers
