// The video window's controller and its page bridge, over a window without a display.

#include "video/youtube.hpp"
#include "fake_window.hpp"
#include "fixtures/temp_dir.hpp"
#include "library/library.hpp"
#include "server/media_server.hpp"
#include "util/base64.hpp"
#include "video_support.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace corvane::video {
namespace {

using nlohmann::json;
using testing::FakeWindow;
using testing::SpeakerLog;
using testing::WindowMaker;

// Encodes PCM for push: three bytes become one 24-bit number, read from the top as four 6-bit
// indexes. The bytes 00 01 02 give AAEC.
std::string base64(const std::vector<std::uint8_t>& bytes) {
  static const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const unsigned v = bytes[i] << 16 | bytes[i + 1] << 8 | bytes[i + 2];
    for (int shift : {18, 12, 6, 0}) out += alphabet[v >> shift & 63];
  }
  if (const std::size_t rest = bytes.size() - i; rest > 0) {
    // One or two bytes are left: absent ones count as zero and their characters become '='. A lone
    // ff is ff0000, whose top indexes are 63 and 48, so the text ends in /w==.
    const unsigned v = bytes[i] << 16 | (rest == 2 ? bytes[i + 1] << 8 : 0);
    out += alphabet[v >> 18 & 63];
    out += alphabet[v >> 12 & 63];
    out += rest == 2 ? alphabet[v >> 6 & 63] : '=';
    out += '=';
  }
  return out;
}

// Runs the controller with a media server over a new library, while recorders stand for speakers
// and windows. Tests act as the page through page(), then compare what was recorded.
class YouTubeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    library_ = std::make_unique<library::Library>(dir_ / "library.db");
    server::MediaServer::Options options;
    options.web = dir_.path();
    options.address = "127.0.0.1";
    media_ = std::make_unique<server::MediaServer>(*library_, 0, std::move(options));
    youtube_ = std::make_unique<YouTube>(*media_, speakers_.speakers());
    youtube_->set_open_window(windows_.opener());
  }
  // The controller goes first, while the server, speakers and windows handed to it still exist.
  void TearDown() override { youtube_.reset(); }

  // Each call builds a new bridge, so what lasts between calls, such as the fullscreen state, is
  // kept by the controller.
  json page(const std::string& name, json args = json::array()) {
    return YouTubeBridge(*youtube_).call(name, args);
  }
  // Speaker commands may finish after the page call that caused them, hence the wait. taken() also
  // empties the log, so a second call returns only what came since.
  std::vector<std::string> speaker_calls() {
    youtube_->wait_speakers_idle();
    return speakers_.taken();
  }
  // The generation counts starts with a group as output: the first gives 1 and each later one adds
  // 1, even while the relay is running.
  std::string live_path(int generation) const {
    return std::to_string(media_->port()) + " /live/" + media_->token() + "/" +
           std::to_string(generation) + ".mp3";
  }

  fixtures::TempDir dir_;
  std::unique_ptr<library::Library> library_;
  std::unique_ptr<server::MediaServer> media_;
  SpeakerLog speakers_;
  WindowMaker windows_;
  std::unique_ptr<YouTube> youtube_;
};

TEST_F(YouTubeTest, WindowIsMadeOnceAndReplacedWhenGone) {
  youtube_->open("RINCON_A");
  auto first = windows_.last();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->options.title, "Corvane — YouTube");
  EXPECT_EQ(first->options.url, "https://www.youtube.com/");
  EXPECT_EQ(first->options.width, 1200);
  EXPECT_EQ(first->options.min_height, 480);
  EXPECT_EQ(first->options.background, "#0f0f0f");
  ASSERT_TRUE(first->options.bridge);
  EXPECT_EQ(first->options.bridge->function_names(),
            (std::vector<std::string>{"back", "browsing", "fullscreen", "output", "push", "started",
                                      "stopped"}));
  youtube_->open("");
  EXPECT_EQ(windows_.count(), 1u);
  EXPECT_EQ(first->actions(), (std::vector<std::string>{"show", "restore"}));
  EXPECT_EQ(youtube_->output(), "");
  // A window that can no longer be shown counts as gone.
  first->break_window();
  youtube_->open("RINCON_A");
  EXPECT_EQ(windows_.count(), 2u);
  EXPECT_EQ(page("output"), (json{{"sonos", true}, {"target", "RINCON_A"}}));
}

TEST_F(YouTubeTest, LoadedAndClosedEvents) {
  youtube_->open("RINCON_A");
  auto window = windows_.last();
  window->finish_load("https://www.youtube-nocookie.com/embed/abcdefghijk");
  ASSERT_EQ(window->scripts().size(), 1u);
  EXPECT_NE(window->scripts()[0].find("\"sonos\":\"Son sur Sonos\""), std::string::npos);
  EXPECT_NE(window->scripts()[0].find("\"player\":\"youtube-nocookie.com\""), std::string::npos);
  page("started", json{"Song"});
  EXPECT_TRUE(youtube_->relay().running());
  // Another player page keeps the relay; any other page ends it and the group's stream.
  window->finish_load("https://yout-ube.com/watch?v=abcdefghijk");
  EXPECT_TRUE(youtube_->relay().running());
  // Each address fails in one way: an ordinary site page, plain http, a subdomain, a longer host
  // that begins like the player's, and none at all. Every round starts the relay anew because the
  // last one ended it.
  for (const std::string other :
       {"https://www.youtube.com/", "http://www.youtube-nocookie.com/embed/x",
        "https://evil.youtube-nocookie.com/", "https://youtube-nocookie.com.evil.net/", ""}) {
    page("started", json{"Song"});
    window->finish_load(other);
    EXPECT_FALSE(youtube_->relay().running()) << other;
  }
  EXPECT_EQ(window->scripts().size(), 7u);  // injected on every load
  speaker_calls();
  page("started", json{"Song"});
  window->destroy();
  EXPECT_FALSE(youtube_->window_open());
  EXPECT_FALSE(youtube_->relay().running());
  // Generation 7: one start before the loop, five in it and this one. Earlier commands were taken
  // from the log above.
  EXPECT_EQ(speaker_calls(),
            (std::vector<std::string>{"play RINCON_A " + live_path(7) + " Song", "stop RINCON_A"}));
  EXPECT_FALSE(page("fullscreen")["on"]);
}

TEST_F(YouTubeTest, PushesAreDecodedStrictlyAndBounded) {
  youtube_->open("RINCON_A");
  // 9600 frames of 4 bytes are 38400 bytes, a multiple of 3, so the text has 51200 characters and
  // no padding. Dropping one therefore breaks the groups of four, and adding ==== puts padding
  // where none belongs.
  const auto pcm = testing::tone_pcm(9600, 440, 0);
  const std::string good = base64(pcm);
  EXPECT_EQ(page("push", json{good}), nullptr);  // stopped: dropped
  page("started", json{"x"});
  auto listener = youtube_->relay().subscribe(1);
  ASSERT_TRUE(listener);
  EXPECT_EQ(page("push", json{good}), nullptr);
  EXPECT_GT(listener->size(), 0u);
  // A refused push answers null just as an accepted one does, so only the queue's growth tells
  // them apart.
  const auto queued = listener->size();
  std::string spaced = good;
  spaced[10] = ' ';
  std::string url_safe = good;
  url_safe[0] = '-';
  std::string long_text(YouTube::MAX_PUSH + 1, 'A');
  for (const json& bad : {json{spaced}, json{url_safe}, json{good.substr(1)}, json{long_text},
                          json{good + "===="}, json{42}, json::array()})
    EXPECT_EQ(page("push", bad), nullptr);
  EXPECT_EQ(listener->size(), queued);
  // The longest text accepted still goes through.
  const std::string longest = base64(std::vector<std::uint8_t>(YouTube::MAX_PUSH / 4 * 3, 0));
  ASSERT_EQ(longest.size(), YouTube::MAX_PUSH);
  page("push", json{longest});
  EXPECT_GT(listener->size(), queued);
}

TEST_F(YouTubeTest, StartedStoppedAndOutputChanges) {
  // With the PC as output a start is a stop.
  youtube_->open("");
  EXPECT_EQ(page("started", json{"Song"}), (json{{"sonos", false}}));
  EXPECT_FALSE(youtube_->relay().running());

  youtube_->set_output("RINCON_A");
  auto window = windows_.last();
  EXPECT_EQ(window->scripts().back(), "window.__crvRefresh && window.__crvRefresh()");
  EXPECT_EQ(page("started", json{std::string(250, 'x')}), (json{{"sonos", true}}));
  EXPECT_EQ(page("started", json{""}), (json{{"sonos", true}}));
  // The same group again keeps the relay; another group stops it and the old group's stream.
  youtube_->set_output("RINCON_A");
  EXPECT_TRUE(youtube_->relay().running());
  youtube_->set_output("RINCON_B");
  EXPECT_FALSE(youtube_->relay().running());
  page("started", json{"Next"});
  EXPECT_EQ(page("stopped"), json::object());
  EXPECT_FALSE(youtube_->relay().running());
  // The start with the PC as output used no generation, so the first play is 1. Titles are cut to
  // 200 characters and an empty one becomes YouTube. The second start causes no stop; the switch
  // to RINCON_B does.
  EXPECT_EQ(speaker_calls(),
            (std::vector<std::string>{"play RINCON_A " + live_path(1) + " " + std::string(200, 'x'),
                                      "play RINCON_A " + live_path(2) + " YouTube", "stop RINCON_A",
                                      "play RINCON_B " + live_path(3) + " Next", "stop RINCON_B"}));
}

TEST_F(YouTubeTest, BrowsingBackAndFullScreen) {
  youtube_->open("");
  auto window = windows_.last();
  const std::string watch = "https://m.youtube.com/watch?v=x";
  page("browsing", json{watch});
  // All are refused, so last_url stays at the watch page: a longer host, plain http, no slash
  // after the host, another subdomain and a player page.
  for (const std::string other :
       {"https://www.youtube.com.evil.net/", "http://www.youtube.com/", "https://youtube.com",
        "https://music.youtube.com/", "https://yout-ube.com/watch?v=abcdefghijk"})
    page("browsing", json{other});
  page("browsing", json{42});
  EXPECT_EQ(youtube_->last_url(), watch);
  // 20 characters plus 3000 exceed the limit. The address is cut, not refused, and replaces the
  // watch page, which must be reported again before going back.
  page("browsing", json{"https://youtube.com/" + std::string(3000, 'a')});
  EXPECT_EQ(youtube_->last_url().size(), YouTube::MAX_URL);
  page("browsing", json{watch});
  page("back");
  EXPECT_EQ(window->loads(), (std::vector<std::string>{watch}));

  EXPECT_EQ(page("fullscreen"), (json{{"on", true}}));
  EXPECT_EQ(page("fullscreen", json{true}), (json{{"on", true}}));  // no change, no toggle
  EXPECT_EQ(page("fullscreen", json{false}), (json{{"on", false}}));
  EXPECT_EQ(page("fullscreen", json{nullptr}), (json{{"on", true}}));
  // Four calls, three toggles: no argument and null flip the state, while true or false touches
  // the window only on a change.
  EXPECT_EQ(window->actions(),
            (std::vector<std::string>{"fullscreen", "fullscreen", "fullscreen"}));
  // A toggle that fails leaves the state as it was.
  window->break_window();
  EXPECT_EQ(page("fullscreen", json{false}), (json{{"on", true}}));
  EXPECT_THROW(page("nothing"), std::invalid_argument);
}

TEST_F(YouTubeTest, ShutdownStopsTheGroupAtOnceAndStartsNothingAfter) {
  youtube_->open("RINCON_A");
  page("started", json{"Song"});
  speaker_calls();
  youtube_->shutdown();
  EXPECT_FALSE(youtube_->relay().running());
  // Read without waiting: the stop must have reached the speakers by the time shutdown returns.
  EXPECT_EQ(speakers_.taken(), (std::vector<std::string>{"stop RINCON_A"}));
  page("started", json{"Late"});
  page("stopped");
  youtube_->wait_speakers_idle();
  EXPECT_TRUE(speakers_.taken().empty());
}

// Expected strings carry their length because one begins with a zero byte. In +/8= the indexes 62,
// 63 and 60 give fb ff and two spare zero bits. Empty text decodes to an empty string, which is
// not a failure.
TEST(Base64, StrictStandardDecoding) {
  EXPECT_EQ(util::base64_decode("AAEC/w=="), std::string("\x00\x01\x02\xff", 4));
  EXPECT_EQ(util::base64_decode("+/8="), std::string("\xfb\xff", 2));
  EXPECT_EQ(util::base64_decode(""), std::string());
  for (const char* bad : {"AAE", "AA=C", "A===", "AA-_", "AA C", "AAEC\n", "=AAA"})
    EXPECT_FALSE(util::base64_decode(bad)) << bad;
}

}  // namespace
}  // namespace corvane::video
