// The information sheet, the retro details of the lyrics panel and lyrics through the bridge.

#include "covers/lyrics.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gmock/gmock.h>

#include <future>

#include "../fixtures/fake_http_server.hpp"
#include "bridge_fixture.hpp"

namespace corvane::bridge::testing {
namespace {

using ::testing::HasSubstr;

// Reads a track's information sheet, retro details and lyrics through the bridge and compares the
// JSON answers. The fixture points a lyrics service at a local fake HTTP server and lends it to
// the bridge as a plain pointer, which is taken back before the service is destroyed. The side-car
// test then changes one file in the music folder step by step and compares each answer with the
// one given when no side-car existed.
class InfoBridge : public BridgeTest {
 protected:
  void SetUp() override {
    BridgeTest::SetUp();
    lyrics_ = std::make_unique<covers::LyricsService>(
        *library_, covers::LyricsOptions{server_.base(), std::chrono::seconds(2), {}});
    api_->set_lyrics(lyrics_.get());
  }
  // The members of this class are destroyed before those of the base, so without this the bridge
  // would still point at a destroyed service.
  void TearDown() override { api_->set_lyrics(nullptr); }

  // Declared ahead of the service that uses its address, so it is destroyed after it. Only the
  // path /api/get has lyrics to give.
  test::FakeHttpServer server_{[](const test::FakeRequest& request) {
    if (request.path() == "/api/get")
      return test::FakeReply::text(200, R"({"plainLyrics":"La la la"})", "application/json");
    return test::FakeReply::text(404, "");
  }};
  std::unique_ptr<covers::LyricsService> lyrics_;
};

TEST_F(InfoBridge, FileInfoOfEachKindAndUnknownIds) {
  // The id goes in as text here and as a number below: both forms are accepted.
  const auto song =
      call("file_info", json::array({std::to_string(id_of("Artist A/Album One/01 Song.flac"))}));
  ASSERT_FALSE(song.contains("error")) << song;
  ASSERT_EQ(song["sections"].size(), 2u);
  EXPECT_EQ(song["sections"][0]["title"], "Fichier");
  EXPECT_EQ(song["sections"][0]["rows"][0], json::array({"Titre", song["title"]}));
  EXPECT_EQ(song["sections"][1]["title"], "Audio");

  // One play is recorded first, so that the sheet has a count of 1 and a last play to show.
  call("played", json::array({sid_id(2)}));
  const auto sid = call("file_info", json::array({sid_id(2)}));
  EXPECT_THAT(sid["sections"][0]["rows"].dump(), HasSubstr(R"(["Écoutes","1"])"));
  EXPECT_THAT(sid["sections"][0]["rows"].dump(), HasSubstr(R"("Dernière écoute")"));
  EXPECT_EQ(sid["sections"][1]["title"], "Commodore 64 (SID)");
  EXPECT_EQ(sid["sections"][1]["rows"][0][0], "Taille");

  EXPECT_EQ(call("file_info", json::array({999999})), (json{{"error", "Titre introuvable"}}));
  EXPECT_TRUE(call("file_info", json::array({"not a number"})).contains("error"));
}

TEST_F(InfoBridge, LegacyDetails) {
  const auto sid = call("legacy_details", json::array({sid_id(1)}));
  EXPECT_EQ(sid["kind"], "sid");
  EXPECT_EQ(sid["rows"][0][0], "Taille");
  EXPECT_EQ(sid["lines"], json::array());
  // A plain music file and an unknown id get the same empty record, not an error.
  const json none = {{"kind", nullptr}, {"rows", json::array()}, {"lines", json::array()}};
  EXPECT_EQ(call("legacy_details", json::array({id_of("Artist B/Second/b.mp3")})), none);
  EXPECT_EQ(call("legacy_details", json::array({999999})), none);
}

TEST_F(InfoBridge, LyricsFollowTheSetting) {
  const auto id = id_of("Artist B/Second/b.mp3");
  config_->set("online_lyrics", false);
  EXPECT_EQ(call("lyrics", json::array({id})),
            (json{{"found", false}, {"synced", nullptr}, {"plain", ""}, {"source", "off"}}));
  // With the setting off the answer comes without a single request, which the source "off" alone
  // would not prove.
  EXPECT_EQ(server_.request_count(), 0u);

  config_->set("online_lyrics", true);
  const auto found = call("lyrics", json::array({id}));
  EXPECT_EQ(found["source"], "lrclib");
  EXPECT_EQ(found["plain"], "La la la");
  EXPECT_EQ(call("lyrics", json::array({id}))["fetched_at"].is_number(), true);

  EXPECT_EQ(call("lyrics", json::array({sid_id(1)}))["source"], "legacy");
  EXPECT_EQ(call("lyrics", json::array({999999})), (json{{"found", false}}));
}

// A side-car beside a track of the music folder is read only where it really leads inside the
// music folders, only when it is a regular file, and never holds the call.
TEST_F(InfoBridge, SidecarLinksOutOfTheMusicFoldersAndFifosAreNeverRead) {
  config_->set("online_lyrics", false);
  const auto id = id_of("Artist A/Album One/01 Song.flac");
  const fs::path sidecar = music() / "Artist A/Album One/01 Song.lrc";
  // The music folder is shared by the tests of this program: the side-car goes with the test.
  const struct Remove {
    fs::path path;
    ~Remove() {
      // The error code overload does not throw, which matters in a destructor that also runs when
      // an assertion leaves the test early.
      std::error_code ignored;
      fs::remove(path, ignored);
    }
  } remove{sidecar};
  // The answer without a side-car is the reference: a link or FIFO that is ignored must give
  // exactly this again.
  const json without = call("lyrics", json::array({id}));
  ASSERT_NE(without["source"], "lrc");

  write_text(sidecar, "[00:01]beside the track");
  EXPECT_EQ(call("lyrics", json::array({id}))["plain"], "beside the track");

  write_text(dir_ / "secret", "root:x:0:0:secret");  // out of the music folders
  fs::remove(sidecar);
  // The link itself sits in the music folder; only its target is outside, so a check of the link's
  // own path would let it through.
  fs::create_symlink(dir_ / "secret", sidecar);
  EXPECT_EQ(call("lyrics", json::array({id})), without);

  fs::remove(sidecar);
  ASSERT_EQ(::mkfifo(sidecar.c_str(), 0600), 0);
  // Opening a FIFO to read normally blocks until a writer comes, so the call runs on a thread of
  // its own. The future's destructor waits for that thread, hence the writer opened on a timeout.
  auto pending = std::async(std::launch::async, [&] { return call("lyrics", json::array({id})); });
  if (pending.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
    // An end of file for the stuck reader, so that the test ends.
    const int writer = ::open(sidecar.c_str(), O_WRONLY | O_NONBLOCK);
    if (writer >= 0) ::close(writer);
    FAIL() << "a FIFO side-car held the call";
  }
  EXPECT_EQ(pending.get(), without);
}

}  // namespace
}  // namespace corvane::bridge::testing
