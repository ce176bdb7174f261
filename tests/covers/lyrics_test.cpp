#include "covers/lyrics.hpp"

#include "covers/cover_service.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <functional>
#include <future>
#include <mutex>

#include "../fixtures/fake_http_server.hpp"
#include "fixtures/audio_fixtures.hpp"
#include "util/time.hpp"

namespace corvane::covers {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using library::LyricsRecord;
using library::SyncedLine;
using test::FakeHttpServer;
using test::FakeReply;
using test::FakeRequest;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;

using Lines = std::vector<SyncedLine>;

void write_text(const fs::path& path, std::string_view text) {
  std::ofstream(path, std::ios::binary) << text;
}

// The music folders of these tests: `folder` alone, compared where paths really lead.
InsideMusicFolders inside(const fs::path& folder) {
  return [root = fs::canonical(folder).string() + "/"](const fs::path& path) {
    std::error_code error;
    const std::string real = fs::weakly_canonical(path, error).string();
    return !error && real.starts_with(root);
  };
}

// ---- LRC text

TEST(ParseLrc, TimeTagsAndWords) {
  struct Case {
    std::string text;
    Lines expected;
  };
  const std::vector<Case> cases = {
      {"[00:10.00][01:10.00]Chorus", {{10, "Chorus"}, {70, "Chorus"}}},
      {"[01:02,50]Comma", {{62.5, "Comma"}}},
      {"[1:5]Short", {{65, "Short"}}},
      {"[ar:Some Artist]\n[ti:Title]\n[offset:+500]\n[00:01]x", {{1, "x"}}},
      {"[00:01.5]  spaced words  \r\n[00:02]", {{1.5, "spaced words"}, {2, ""}}},
      // Out of order: sorted, equal times keeping their order.
      {"[00:30]c\n[00:10]a\n[00:30]d\n[00:20]b", {{10, "a"}, {20, "b"}, {30, "c"}, {30, "d"}}},
      // Malformed tags are words, and a line with no valid tag is skipped.
      {"[1:234]a\n[:12]b\n[1:2.]c\n[1234:00]d\n[00:01.1234]e\n[00:0x]f\n[00:01", {}},
      {"[00:02]keep [00:xx] this", {{2, "keep [00:xx] this"}}},
      {"", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_lrc(c.text), c.expected) << c.text;
}

// ---- Local lyrics

class LocalLyrics : public ::testing::Test {
 protected:
  fs::path mp3(const std::string& name, const fixtures::Id3v2Builder& id3) {
    const auto file = fixtures::make_mp3(dir_ / name, wav(), {"-b", "64"});
    fixtures::prepend(file, id3.bytes());
    return file;
  }
  fs::path wav() {
    if (!fs::exists(dir_ / "tone.wav"))
      fixtures::make_tone_wav(dir_ / "tone.wav", 0.5, 22050, 16, 1);
    return dir_ / "tone.wav";
  }
  std::optional<LyricsRecord> read_local(const fs::path& path) {
    return from_file(path, inside(dir_.path()));
  }
  fixtures::TempDir dir_;
};

TEST_F(LocalLyrics, SidecarWithByteOrderMarkWins) {
  const auto song =
      mp3("song.mp3", fixtures::Id3v2Builder().unsynced_lyrics("eng", "", "from the tags"));
  write_text(dir_ / "song.lrc", "\xEF\xBB\xBF[ar:Me]\n[00:02.00]Deux\n[00:01.00]Un été\n");
  const auto record = read_local(song);
  ASSERT_TRUE(record);
  EXPECT_TRUE(record->found);
  EXPECT_EQ(record->source, "lrc");
  EXPECT_EQ(record->synced, (Lines{{1, "Un été"}, {2, "Deux"}}));
  EXPECT_EQ(record->plain, "Un été\nDeux");

  write_text(dir_ / "song.lrc", "just words\nno times");
  EXPECT_EQ(read_local(song),
            (LyricsRecord{true, std::nullopt, "just words\nno times", "lrc", {}}));

  // An empty side-car does not stop the search.
  write_text(dir_ / "song.lrc", "");
  EXPECT_EQ(read_local(song), (LyricsRecord{true, std::nullopt, "from the tags", "tags", {}}));
}

TEST_F(LocalLyrics, SidecarInLatin1OrHugeGivesWhatCanBeRead) {
  const fs::path song = dir_ / "plain.flac";  // no such audio file: only the side-car counts
  write_text(dir_ / "plain.lrc", "[00:01]caf\xE9 cr\xE8me");
  auto record = read_local(song);
  ASSERT_TRUE(record);
  EXPECT_EQ(record->synced, (Lines{{1, "caf\uFFFD cr\uFFFDme"}}));

  // 50 MB of timed lines: only the first 524288 characters are read.
  {
    std::ofstream out(dir_ / "plain.lrc", std::ios::binary);
    const std::string line = "[00:01.00]abcdefghijklmnopqrstuv\n";  // 33 characters
    for (std::size_t written = 0; written < 50u * 1024 * 1024; written += line.size()) out << line;
  }
  record = read_local(song);
  ASSERT_TRUE(record && record->synced);
  // 15887 whole lines, then the cut one whose time tag is still whole.
  EXPECT_EQ(record->synced->size(), LRC_READ_LIMIT / 33 + 1);
}

TEST_F(LocalLyrics, EmbeddedFrames) {
  // The first SYLT frame in milliseconds answers at once, in frame order, texts trimmed.
  auto record = read_local(
      mp3("sylt.mp3",
          fixtures::Id3v2Builder()
              .unsynced_lyrics("eng", "", "ignored")
              .synced_lyrics("eng", "", 1, {{"frames", 40}})
              .synced_lyrics("eng", "", 2, {{" first ", 1500}, {"second", 3000}, {"early", 200}})));
  ASSERT_TRUE(record);
  EXPECT_EQ(record->source, "tags");
  EXPECT_EQ(record->synced, (Lines{{1.5, "first"}, {3, "second"}, {0.2, "early"}}));
  EXPECT_EQ(record->plain, "first\nsecond\nearly");

  // USLT texts are joined; LRC inside them is parsed.
  record = read_local(mp3("uslt.mp3", fixtures::Id3v2Builder()
                                          .unsynced_lyrics("eng", "a", "Verse one")
                                          .unsynced_lyrics("eng", "b", "  ")
                                          .unsynced_lyrics("fra", "c", "Couplet")));
  EXPECT_EQ(record, (LyricsRecord{true, std::nullopt, "Verse one\nCouplet", "tags", {}}));
  record = read_local(
      mp3("uslt-lrc.mp3", fixtures::Id3v2Builder().unsynced_lyrics("eng", "", "[00:03]Timed")));
  ASSERT_TRUE(record);
  EXPECT_EQ(record->synced, (Lines{{3, "Timed"}}));

  // No lyrics at all.
  EXPECT_FALSE(read_local(mp3("none.mp3", fixtures::Id3v2Builder().text("TIT2", {"Nothing"}))));
}

TEST_F(LocalLyrics, VorbisLyricsKey) {
  const fs::path flac = dir_ / "song.flac";
  fixtures::run_tool({"flac", "--silent", "-f", "-T", "TITLE=Song", "-T",
                      "LYRICS=[00:01.00]Hello\n[00:02.50]World", "-o", flac.string(),
                      wav().string()});
  const auto record = read_local(flac);
  ASSERT_TRUE(record);
  EXPECT_EQ(record->source, "tags");
  EXPECT_EQ(record->synced, (Lines{{1, "Hello"}, {2.5, "World"}}));
}

TEST_F(LocalLyrics, SyltFrameLyingAboutItsSize) {
  fixtures::Bytes tag = fixtures::Id3v2Builder()
                            .unsynced_lyrics("eng", "", "Still readable")
                            .synced_lyrics("eng", "", 2, {{"a", 1000}, {"b", 2000}})
                            .bytes();
  const std::string text(tag.begin(), tag.end());
  const auto at = text.find("SYLT");
  ASSERT_NE(at, std::string::npos);
  for (int i = 4; i < 8; ++i) tag[at + i] = 0x7F;  // about 256 MB, far past the tag's end
  const auto file = fixtures::make_mp3(dir_ / "liar.mp3", wav(), {"-b", "64"});
  fixtures::prepend(file, tag);
  const auto record = read_local(file);
  ASSERT_TRUE(record);
  EXPECT_EQ(record->plain, "Still readable");
}

// Side-cars that a hostile hand placed beside a track: what they lead to is never read, and none
// of them holds the caller.
TEST_F(LocalLyrics, SidecarsLeadingOutOrNotRegularArePassedOverAtOnce) {
  const auto song =
      mp3("song.mp3", fixtures::Id3v2Builder().unsynced_lyrics("eng", "", "from the tags"));
  const fs::path sidecar = dir_ / "song.lrc";
  fixtures::TempDir outside;
  write_text(outside / "secret", "[00:01]secret\nroot:x:0:0");

  // A link to a file out of the music folders.
  fs::create_symlink(outside / "secret", sidecar);
  auto record = read_local(song);
  ASSERT_TRUE(record);
  EXPECT_EQ(record->source, "tags");
  EXPECT_EQ(record->plain, "from the tags");
  // A link that stays inside is followed.
  write_text(dir_ / "words.txt", "[00:01]inside");
  fs::remove(sidecar);
  fs::create_symlink(dir_ / "words.txt", sidecar);
  EXPECT_EQ(read_local(song)->synced, (Lines{{1, "inside"}}));
  // Without the music folders no side-car is read at all.
  EXPECT_EQ(from_file(song, {})->source, "tags");
  // A folder named like a side-car.
  fs::remove(sidecar);
  fs::create_directory(sidecar);
  EXPECT_EQ(read_local(song)->source, "tags");

  // A FIFO without a writer: the look-up returns at once instead of waiting for one.
  fs::remove(sidecar);
  ASSERT_EQ(::mkfifo(sidecar.c_str(), 0600), 0);
  auto pending = std::async(std::launch::async, [&] { return read_local(song); });
  if (pending.wait_for(10s) != std::future_status::ready) {
    // Free the stuck reader with an end of file, so that the test ends.
    const int writer = ::open(sidecar.c_str(), O_WRONLY | O_NONBLOCK);
    if (writer >= 0) ::close(writer);
    FAIL() << "reading a FIFO side-car blocked";
  }
  record = pending.get();
  ASSERT_TRUE(record);
  EXPECT_EQ(record->source, "tags");
}

// ---- LRCLIB and the cache

// The fake service: answers per path, with the requests kept. The answers are set from the test's
// thread while the server's threads may still answer a request that the client gave up on: each
// request takes a copy of its answer under the lock.
struct FakeLrclib {
  using Answer = std::function<FakeReply(const FakeRequest&)>;
  void set_get(Answer answer) {
    std::lock_guard lock(mutex);
    get = std::move(answer);
  }
  void set_search(Answer answer) {
    std::lock_guard lock(mutex);
    search = std::move(answer);
  }

  std::mutex mutex;
  Answer get = [](const FakeRequest&) {
    return FakeReply::text(404, R"({"code":404})", "application/json");
  };
  Answer search = [](const FakeRequest&) { return FakeReply::text(200, "[]", "application/json"); };
  FakeHttpServer server{[this](const FakeRequest& request) {
    Answer answer;
    {
      std::lock_guard lock(mutex);
      if (request.path() == "/api/get") answer = get;
      if (request.path() == "/api/search") answer = search;
    }
    return answer ? answer(request) : FakeReply::text(500, "unexpected");
  }};
};

FakeReply json_reply(std::string body) {
  return FakeReply::text(200, std::move(body), "application/json");
}

class OnlineLyrics : public ::testing::Test {
 protected:
  library::Track track(double duration = 200.5) {
    library::Track t;
    t.id = 1;
    t.path = (dir_ / "Artist - Song.mp3").string();
    t.title = "Song & Dance";
    t.artist = "The Artist";
    t.album = "Album";
    t.duration = duration;
    return t;
  }
  LyricsService service(std::chrono::milliseconds timeout = 2s) {
    return LyricsService(library_, {fake_.server.base() + "/", timeout, [this] { return now_; }});
  }
  std::vector<std::string> paths() const {
    std::vector<std::string> out;
    for (const auto& r : fake_.server.requests()) out.push_back(r.path());
    return out;
  }

  fixtures::TempDir dir_;
  library::Library library_{dir_ / "library.db"};
  FakeLrclib fake_;
  double now_ = util::epoch_now();
};

TEST_F(OnlineLyrics, ExactMatchWithQueryAndUserAgent) {
  fake_.set_get([](const FakeRequest&) {
    return json_reply(
        R"({"syncedLyrics":"[00:01.00]Hello\n[00:02.00]Again","plainLyrics":"Hello\nAgain","duration":200})");
  });
  auto lyrics = service();
  const auto record = lyrics.get_lyrics(track(), true, inside(dir_.path()));
  EXPECT_EQ(record,
            (LyricsRecord{true, Lines{{1, "Hello"}, {2, "Again"}}, "Hello\nAgain", "lrclib", {}}));
  const auto requests = fake_.server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(
      requests[0].target,
      "/api/get?artist_name=The+Artist&track_name=Song+%26+Dance&album_name=Album&duration=200");
  EXPECT_THAT(requests[0].headers.at("user-agent"), StartsWith("Corvane/"));
  EXPECT_THAT(requests[0].headers.at("user-agent"), HasSubstr(" (http"));

  // Found lyrics are cached and never asked for again.
  const auto cached = lyrics.get_lyrics(track(), true, inside(dir_.path()));
  EXPECT_EQ(cached.source, "lrclib");
  EXPECT_TRUE(cached.fetched_at);
  EXPECT_EQ(cached.synced, record.synced);
  now_ += 400 * 86400.0;
  lyrics.get_lyrics(track(), true, inside(dir_.path()));
  EXPECT_EQ(fake_.server.request_count(), 1u);

  // 201.5 s is asked for as 202 (halves to the even second).
  library_.save_lyrics(track().path, 0, {});
  fake_.set_get([](const FakeRequest&) { return json_reply("{}"); });
  now_ = util::epoch_now() + RETRY_MISSING + 10;
  lyrics.get_lyrics(track(201.5), true, inside(dir_.path()));
  EXPECT_THAT(fake_.server.requests().at(1).target, HasSubstr("duration=202"));
}

TEST_F(OnlineLyrics, SearchAfterNotFoundFiltersAndOrders) {
  fake_.set_search([](const FakeRequest&) {
    return json_reply(R"([
      {"plainLyrics":"plain close","duration":201},
      {"syncedLyrics":"[00:01]synced far","duration":208},
      "not a record",
      {"syncedLyrics":"","plainLyrics":"","duration":200},
      {"syncedLyrics":"[00:01]synced near","duration":197.5},
      {"syncedLyrics":"[00:01]synced too long","duration":230}
    ])");
  });
  const auto record = service().get_lyrics(track(), true, inside(dir_.path()));
  EXPECT_EQ(paths(), (std::vector<std::string>{"/api/get", "/api/search"}));
  EXPECT_EQ(fake_.server.requests()[1].query(), "artist_name=The+Artist&track_name=Song+%26+Dance");
  EXPECT_EQ(record.synced, (Lines{{1, "synced near"}}));
  EXPECT_EQ(record.plain, "synced near");
}

TEST_F(OnlineLyrics, AnswersThatFindNothing) {
  struct Case {
    std::string name;
    std::function<FakeReply(const FakeRequest&)> get;
    std::function<FakeReply(const FakeRequest&)> search;
    double duration;
  };
  const auto not_found = [](const FakeRequest&) { return FakeReply::text(404, ""); };
  const std::vector<Case> cases = {
      {"all results 30 s longer", not_found,
       [](const FakeRequest&) {
         return json_reply(R"([{"syncedLyrics":"[00:01]x","duration":230.5}])");
       },
       200.5},
      {"instrumental",
       [](const FakeRequest&) {
         return json_reply(R"({"instrumental":true,"plainLyrics":"","syncedLyrics":null})");
       },
       not_found, 200.5},
      {"search 404", not_found, not_found, 200.5},
      {"empty search answer", not_found,
       [](const FakeRequest&) { return FakeReply::text(200, ""); }, 200.5},
  };
  for (const auto& c : cases) {
    fake_.set_get(c.get);
    fake_.set_search(c.search);
    library::Track t = track(c.duration);
    t.path += c.name;
    const auto record = service().get_lyrics(t, true, inside(dir_.path()));
    EXPECT_EQ(record, (LyricsRecord{false, std::nullopt, "", "lrclib", {}})) << c.name;
    // The miss is cached.
    const auto cached = library_.lyrics_cache(t.path, 0);
    ASSERT_TRUE(cached) << c.name;
    EXPECT_FALSE(cached->found);
  }
}

TEST_F(OnlineLyrics, FailuresGiveErrorAndAreNotCached) {
  struct Case {
    std::string name;
    FakeReply reply;
  };
  FakeReply slow = json_reply(R"({"plainLyrics":"late"})");
  slow.delay = 1500ms;
  const std::vector<Case> cases = {
      {"invalid JSON", json_reply("<html>oops</html>")},
      {"server error", FakeReply::text(500, "busy")},
      {"slow answer", slow},
      {"dropped",
       [] {
         FakeReply r;
         r.drop = true;
         return r;
       }()},
  };
  for (const auto& c : cases) {
    fake_.set_get([reply = c.reply](const FakeRequest&) { return reply; });
    const auto record = service(300ms).get_lyrics(track(), true, inside(dir_.path()));
    EXPECT_EQ(record, (LyricsRecord{false, std::nullopt, "", "error", {}})) << c.name;
    EXPECT_FALSE(library_.lyrics_cache(track().path, 0)) << c.name;
  }
  EXPECT_THROW(service(300ms).from_lrclib(track()), std::exception);
}

TEST_F(OnlineLyrics, AnswerNestedTooDeepIsAnError) {
  // A record of the search nesting 100,000 levels: copying it would recurse once per level.
  const std::string deep = std::string(100000, '[') + std::string(100000, ']');
  fake_.set_search([&deep](const FakeRequest&) {
    return json_reply(R"([{"plainLyrics":"x","duration":0,"extra":)" + deep + "}]");
  });
  EXPECT_THROW(service().from_lrclib(track(0)), LyricsAnswerError);
  EXPECT_EQ(service().get_lyrics(track(0), true, inside(dir_.path())).source, "error");
  EXPECT_FALSE(library_.lyrics_cache(track().path, 0));
}

TEST_F(OnlineLyrics, CacheAgeSettingAndKind) {
  auto lyrics = service();
  // Without artist nothing is asked, and the miss is cached.
  library::Track anonymous = track();
  anonymous.artist = " ";
  EXPECT_EQ(lyrics.get_lyrics(anonymous, true, inside(dir_.path())).source, "lrclib");
  EXPECT_EQ(fake_.server.request_count(), 0u);
  ASSERT_TRUE(library_.lyrics_cache(anonymous.path, 0));

  // A miss of 29 days ago is returned as is; one of 31 days ago is asked again.
  now_ = util::epoch_now() + 29 * 86400.0;
  auto record = lyrics.get_lyrics(track(), true, inside(dir_.path()));
  EXPECT_EQ(record.source, "lrclib");
  EXPECT_FALSE(record.found);
  EXPECT_TRUE(record.fetched_at);
  EXPECT_EQ(fake_.server.request_count(), 0u);
  now_ = util::epoch_now() + 31 * 86400.0;
  lyrics.get_lyrics(track(), true, inside(dir_.path()));
  EXPECT_EQ(fake_.server.request_count(), 2u);  // get, then search

  // Online look-up off with nothing local or cached.
  library::Track other = track();
  other.path = (dir_ / "other.mp3").string();
  EXPECT_EQ(lyrics.get_lyrics(other, false, inside(dir_.path())),
            (LyricsRecord{false, std::nullopt, "", "off", {}}));

  // A retro track is never looked up, even with a side-car file.
  library::Track module = track();
  module.kind = "module";
  module.path = (dir_ / "tune.mod").string();
  write_text(dir_ / "tune.lrc", "[00:01]x");
  EXPECT_EQ(lyrics.get_lyrics(module, true, inside(dir_.path())),
            (LyricsRecord{false, std::nullopt, "", "legacy", {}}));

  // Without duration only the search is asked, and the service's order holds.
  fake_.set_search([](const FakeRequest&) {
    return json_reply(
        R"([{"plainLyrics":"first","duration":10},{"syncedLyrics":"[00:01]second"}])");
  });
  library::Track unknown = track(0);
  unknown.path = (dir_ / "unknown.mp3").string();
  EXPECT_EQ(lyrics.get_lyrics(unknown, true, inside(dir_.path())).plain, "first");
  EXPECT_EQ(paths().back(), "/api/search");
  EXPECT_EQ(fake_.server.request_count(), 3u);
}

}  // namespace
}  // namespace corvane::covers
