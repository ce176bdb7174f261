// The page script in a real window (WebKitGTK under xvfb-run), on stand-in pages for the three
// sites served over HTTPS on loopback port 443 under names this process maps there
// (video_namespace.hpp), with a video element that plays a real WAV tone. What the page does is
// read from the program's side: the window's address, the controller's state, the speaker calls and
// the relay's MP3; texts of the page are read by a probe script that writes them into the address's
// fragment.

#include "fake_window.hpp"
#include "fixtures/temp_dir.hpp"
#include "fixtures/tls_front.hpp"
#include "library/library.hpp"
#include "platform/sound_file.hpp"
#include "platform/window/window_system.hpp"
#include "server/http_server.hpp"
#include "server/media_server.hpp"
#include "video/youtube.hpp"
#include "video_namespace.hpp"
#include "video_support.hpp"
#include "window/support.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <fstream>
#include <iostream>
#include <numbers>
#include <sstream>
#include <string>
#include <vector>

namespace corvane::video {
namespace {

using namespace std::chrono_literals;
using platform::test_support::wait_until;
using testing::PLAYER_SITE;
using testing::SpeakerLog;
using testing::VIDEO_SITE;
using testing::WATCH_SITE;

// A stereo 48 kHz WAV of a 440 Hz tone at half scale.
std::string tone_wav(const std::filesystem::path& file, double seconds) {
  platform::WriteFormat format;
  format.encoding = platform::Encoding::wav_16;
  format.sample_rate = 48000;
  {
    platform::SoundWriter writer(file, format);
    std::vector<float> samples;
    const int frames = static_cast<int>(seconds * 48000);
    for (int i = 0; i < frames; ++i) {
      const auto value =
          static_cast<float>(0.5 * std::sin(2 * std::numbers::pi * 440 * i / 48000.0));
      samples.push_back(value);
      samples.push_back(value);
    }
    writer.write_float(samples);
    writer.close();
  }
  std::stringstream bytes;
  bytes << std::ifstream(file, std::ios::binary).rdbuf();
  return bytes.str();
}

// The stand-in pages, by host and path.
class StandInSites {
 public:
  explicit StandInSites(std::string wav)
      : wav_(std::move(wav)),
        http_("127.0.0.1", 0, [this](const server::HttpRequest& r, server::HttpResponder& out) {
          answer(r, out);
        }) {
    http_.start();
  }
  int port() const { return http_.port(); }

 private:
  void answer(const server::HttpRequest& request, server::HttpResponder& out) const {
    std::string host = request.header("Host").value_or("");
    host = host.substr(0, host.find(':'));
    const std::string path = request.target.substr(0, request.target.find('?'));
    const auto page = [&](const std::string& title, const std::string& body) {
      server::send_bytes(out, request, 200, {{"Content-Type", "text/html; charset=utf-8"}},
                         "<!doctype html><html><head><title>" + title + "</title></head><body>" +
                             body + "</body></html>");
    };
    const std::string video_host = VIDEO_SITE;
    if (host == "www." + video_host || host == video_host) {
      if (path == "/") {
        return page("Home - YouTube",
                    "<a id='video' href='/watch?v=abcdefghijk'>video</a>"
                    "<a id='five' href='https://www.video.test/watch?v=abcde'>five</a>"
                    "<a id='channel' href='/@channel'>channel</a>");
      }
      return page("Elsewhere - YouTube", "<p id='where'>" + path + "</p>");
    }
    if (host == WATCH_SITE && path == "/watch") {
      // The watch site leads on to the player, as the real one does.
      return page("Watch", "<script>location.replace('https://" + std::string(PLAYER_SITE) +
                               "/embed/' + new URLSearchParams(location.search).get('v'));"
                               "</script>");
    }
    if (host == PLAYER_SITE && path.starts_with("/embed/")) {
      return page("A tone &amp; more - YouTube",
                  "<input id='search'><video id='v' src='/tone.wav' autoplay></video>");
    }
    if (host == PLAYER_SITE && path == "/tone.wav") {
      return server::send_bytes(out, request, 200, {{"Content-Type", "audio/wav"}}, wav_);
    }
    server::send_status(out, 404);
  }

  std::string wav_;
  server::HttpServer http_;
};

class PageScript : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no display (run under xvfb-run)";
    if (!testing::in_test_namespaces()) GTEST_SKIP() << "needs a private name table (root)";
  }
};

TEST_F(PageScript, LinksOutputAndRelayInTheRealWindow) {
  fixtures::TempDir dir;
  const std::string names = "DNS:" + std::string(VIDEO_SITE) + ",DNS:www." + VIDEO_SITE +
                            ",DNS:" + WATCH_SITE + ",DNS:" + PLAYER_SITE;
  test::TestAuthority authority(dir / "authority.pem", names.c_str());
  testing::trust_authority(authority.ca_file());
  StandInSites sites(tone_wav(dir / "tone.wav", 6));
  test::TlsFront https(authority, sites.port(), "127.0.0.1", 443);

  library::Library library(dir / "library.db");
  server::MediaServer::Options options;
  options.web = dir.path();
  options.address = "127.0.0.1";
  server::MediaServer media(library, 0, std::move(options));
  media.start();
  SpeakerLog speakers;
  YouTube youtube(media, speakers.speakers(), Sites{VIDEO_SITE, WATCH_SITE, PLAYER_SITE});
  platform::WindowSystem system;
  std::shared_ptr<platform::PageWindow> window;
  youtube.set_open_window([&](const platform::WindowOptions& o) {
    window = system.create_window(o);
    return window;
  });

  const std::string home = "https://www." + std::string(VIDEO_SITE) + "/";
  // The home page with the script in it (not the page before, still shown while it loads).
  const std::string ON_HOME = "String(!!document.getElementById('video') && !!window.__corvane)";
  // Waits until `expression`, run in the page shown, gives `value`; the page then marks its
  // address's fragment, which the test reads back. Nothing is touched while it gives anything else
  // (a fragment change on the page still shown would cancel a load that is under way).
  int probes = 0;
  const auto page_says = [&](const std::string& expression, const std::string& value) {
    const std::string mark = "crv" + std::to_string(++probes);
    return wait_until([&] {
      try {
        window->run_script("try { if (String(" + expression +
                           ") === " + nlohmann::json(value).dump() + ") location.hash = '" + mark +
                           "' } catch (e) {}");
        std::this_thread::sleep_for(50ms);
        return window->current_url().ends_with("#" + mark);
      } catch (const std::exception&) {
        return false;  // the loop has not started yet
      }
    });
  };
  const auto url_is = [&](const std::string& prefix) {
    return wait_until([&] {
      try {
        return window->current_url().starts_with(prefix);
      } catch (const std::exception&) {
        return false;
      }
    });
  };

  bool captured = false;
  platform::test_support::TempFolder storage;
  platform::test_support::run_scenario(system, storage.path(), [&] {
    youtube.open("");
    ASSERT_TRUE(window);
    ASSERT_TRUE(url_is(home));
    ASSERT_TRUE(page_says(ON_HOME, "true")) << "the script was not injected";

    // A channel link and a 5-character identifier are followed normally; each page of the video
    // site is reported and becomes the back button's target.
    window->run_script("document.getElementById('channel').click()");
    ASSERT_TRUE(url_is(home + "@channel"));
    ASSERT_TRUE(wait_until([&] { return youtube.last_url() == home + "@channel"; }));
    window->load_url(home);
    ASSERT_TRUE(page_says(ON_HOME, "true"));
    window->run_script("document.getElementById('five').click()");
    ASSERT_TRUE(url_is(home + "watch?v=abcde"));
    ASSERT_TRUE(wait_until([&] { return youtube.last_url() == home + "watch?v=abcde"; }));

    // An in-site move to a short video goes to the watch site, which leads to the player.
    ASSERT_TRUE(page_says("String(!!window.__corvane && location.search === '?v=abcde')", "true"));
    window->run_script("history.pushState(null, '', '/shorts/Short_Id-9')");
    ASSERT_TRUE(url_is("https://" + std::string(PLAYER_SITE) + "/embed/Short_Id-9"));
    // The back button loads the last video-site page, not the short's.
    ASSERT_TRUE(page_says("String(!!document.getElementById('__crv_back'))", "true"));
    window->run_script("document.getElementById('__crv_back').click()");
    ASSERT_TRUE(url_is(home + "watch?v=abcde"));

    // A click on a video: the watch site, then the player, where the sound stays on the PC.
    window->load_url(home);
    ASSERT_TRUE(page_says(ON_HOME, "true"));
    window->run_script("document.getElementById('video').click()");
    ASSERT_TRUE(url_is("https://" + std::string(PLAYER_SITE) + "/embed/abcdefghijk"));
    ASSERT_TRUE(page_says("document.getElementById('__crv_output').textContent", "Son sur ce PC"));
    // The window lets a page start sound only after a gesture: a script run by the program counts
    // as one, as the user's click on the player does.
    ASSERT_TRUE(page_says("String(document.querySelector('video').readyState)", "4"));
    window->run_script("document.querySelector('video').play()");
    ASSERT_TRUE(page_says("String(document.querySelector('video').ended)", "true"))
        << "the tone did not play to its end";
    EXPECT_EQ(youtube.relay().generation(), 0) << "nothing is relayed while the PC plays";
    youtube.wait_speakers_idle();
    EXPECT_TRUE(speakers.taken().empty());

    // A group is chosen: the label follows at once, the video is announced with the page title
    // less " - YouTube", and its sound is pushed.
    youtube.set_output("RINCON_TEST");
    ASSERT_TRUE(page_says("document.getElementById('__crv_output').textContent", "Son sur Sonos"));
    window->run_script("var v = document.querySelector('video'); v.currentTime = 0; v.play()");
    ASSERT_TRUE(wait_until([&] { return youtube.relay().generation() == 1; }))
        << "no video start announced";
    auto listener = youtube.relay().subscribe(1);
    youtube.wait_speakers_idle();
    EXPECT_EQ(speakers.taken(),
              (std::vector<std::string>{"play RINCON_TEST " + std::to_string(media.port()) +
                                        " /live/" + media.token() + "/1.mp3 A tone & more"}));
    // Either the sound graph runs and pushes arrive, or the window cannot start sound (no audio
    // output on this machine) and the page shows its unlock button instead.
    bool unlock = false;
    ASSERT_TRUE(wait_until([&] {
      if (listener && listener->size() > 0) return true;
      unlock = page_says("String(!!document.getElementById('__crv_unlock'))", "true");
      return unlock;
    }));
    if (!unlock) {
      std::string playing;
      while (playing.size() < 40000) {  // about one second at 320 kbit/s
        auto item = listener->take(10s);
        auto* piece = std::get_if<std::string>(&item);
        ASSERT_TRUE(piece) << "no pushes while the video plays";
        playing += *piece;
      }
      const auto heard = testing::measure_mp3(dir / "playing.mp3", playing);
      EXPECT_NEAR(heard.frequency, 440, 25);
      EXPECT_GT(heard.peak, 0.2);

      // Paused: silence goes on, the stream does not end.
      window->run_script("document.querySelector('video').pause()");
      ASSERT_TRUE(page_says("String(document.querySelector('video').paused)", "true"));
      for (int skipped = 0; skipped < 3; ++skipped) listener->take(10s);  // pushed before
      std::string paused;
      while (paused.size() < 40000) {
        auto item = listener->take(10s);
        auto* piece = std::get_if<std::string>(&item);
        ASSERT_TRUE(piece) << "silence stopped while paused";
        paused += *piece;
      }
      EXPECT_LT(testing::measure_mp3(dir / "paused.mp3", paused).peak, 0.01);
      EXPECT_TRUE(youtube.relay().running());
      window->run_script("document.querySelector('video').play()");
    }
    captured = !unlock;

    // The end of the video stops the relay and the group.
    ASSERT_TRUE(wait_until([&] { return !youtube.relay().running(); })) << "no stop at the end";
    youtube.wait_speakers_idle();
    EXPECT_EQ(speakers.taken(), (std::vector<std::string>{"stop RINCON_TEST"}));
  });
  youtube.set_open_window(nullptr);
  youtube.shutdown();
  media.stop();
  if (!captured)
    GTEST_SKIP() << "links, output label, announcement and end checked; the sound capture was not: "
                    "the window cannot start sound here (no audio output), it showed the unlock "
                    "button";
}

}  // namespace
}  // namespace corvane::video
