// Renderers, MusicCast and LinkPlay devices against small simulators: a SOAP renderer on the
// loopback interface, and LinkPlay devices on the speakers' addresses over HTTPS (a self-signed
// certificate) or plain HTTP.

#include "fixtures/fake_http_server.hpp"
#include "fixtures/tls_front.hpp"
#include "outputs/dlna/dlna.hpp"
#include "outputs/linkplay/linkplay.hpp"
#include "speaker_net.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <condition_variable>
#include <filesystem>
#include <future>
#include <mutex>

namespace corvane::outputs {
namespace {

using test::FakeHttpServer;
using test::FakeReply;
using test::FakeRequest;

// The action named by a SOAP request's SOAPACTION header.
std::string action_of(const FakeRequest& r) {
  const auto it = r.headers.find("soapaction");
  if (it == r.headers.end()) return {};
  const auto hash = it->second.find('#');
  return it->second.substr(hash + 1, it->second.size() - hash - 2);
}

std::string answer(const std::string& action, const std::string& body = {}) {
  return R"(<?xml version="1.0"?><s:Envelope xmlns:s="http://schemas.xmlsoap.org/soap/envelope/"><s:Body><u:)" +
         action + R"(Response xmlns:u="urn:x">)" + body + "</u:" + action +
         "Response></s:Body></s:Envelope>";
}

std::string fault(const std::string& code) {
  return R"(<s:Envelope xmlns:s="http://schemas.xmlsoap.org/soap/envelope/"><s:Body><s:Fault><detail><UPnPError xmlns="urn:schemas-upnp-org:control-1-0"><errorCode>)" +
         code + "</errorCode></UPnPError></detail></s:Fault></s:Body></s:Envelope>";
}

// A renderer whose transport state the test sets; every action is recorded.
class SoapRenderer {
 public:
  SoapRenderer() : server_([this](const FakeRequest& r) { return handle(r); }) {}

  upnp::RendererDescription description(bool with_rc = true, std::string yxc = {}) const {
    upnp::RendererDescription d;
    d.udn = "uuid:r1";
    d.name = "Renderer";
    d.host = "127.0.0.1";
    d.yxc = std::move(yxc);
    d.avt = {"urn:schemas-upnp-org:service:AVTransport:1", server_.base() + "/avt"};
    if (with_rc)
      d.rc =
          upnp::Service{"urn:schemas-upnp-org:service:RenderingControl:1", server_.base() + "/rc"};
    return d;
  }
  std::string base() const { return server_.base(); }

  void set(std::string transport) {
    std::lock_guard lock(mutex_);
    transport_ = std::move(transport);
  }
  void reply_with(std::string action, FakeReply reply) {
    std::lock_guard lock(mutex_);
    special_[std::move(action)] = std::move(reply);
  }
  // "GET <path>" for plain requests, the action for SOAP ones.
  std::vector<std::string> calls() const {
    std::vector<std::string> list;
    for (const auto& r : server_.requests())
      list.push_back(r.method == "GET" ? "GET " + r.target : action_of(r));
    return list;
  }
  std::vector<FakeRequest> requests() const { return server_.requests(); }

  // The next request of `action` is answered as the renderer stands now, but the answer waits
  // for release().
  void hold_next(std::string action) {
    std::lock_guard lock(gate_mutex_);
    held_action_ = std::move(action);
    holding_ = false;
  }
  void wait_until_held() {
    std::unique_lock lock(gate_mutex_);
    gate_.wait(lock, [&] { return holding_; });
  }
  void release() {
    std::lock_guard lock(gate_mutex_);
    held_action_.clear();
    gate_.notify_all();
  }

 private:
  FakeReply handle(const FakeRequest& r) {
    FakeReply reply = answer_now(r);
    std::unique_lock lock(gate_mutex_);
    if (!held_action_.empty() && r.method == "POST" && action_of(r) == held_action_) {
      holding_ = true;
      gate_.notify_all();
      gate_.wait(lock, [&] { return held_action_.empty(); });
    }
    return reply;
  }

  FakeReply answer_now(const FakeRequest& r) {
    std::lock_guard lock(mutex_);
    if (r.method == "GET") return FakeReply::text(404, "no");
    const std::string action = action_of(r);
    if (auto it = special_.find(action); it != special_.end()) return it->second;
    std::string body;
    if (action == "SetAVTransportURI") transport_ = "STOPPED";
    if (action == "GetTransportInfo")
      body = "<CurrentTransportState>" + transport_ + "</CurrentTransportState>";
    if (action == "GetPositionInfo")
      body = "<RelTime>0:01:05</RelTime><TrackDuration>0:00:00</TrackDuration>";
    if (action == "GetVolume") body = "<CurrentVolume>35</CurrentVolume>";
    return FakeReply::text(200, answer(action, body), "text/xml");
  }

  std::mutex gate_mutex_;
  std::condition_variable gate_;
  std::string held_action_;
  bool holding_ = false;
  mutable std::mutex mutex_;
  std::string transport_ = "NO_MEDIA_PRESENT";
  std::map<std::string, FakeReply> special_;
  FakeHttpServer server_;  // last: stopped before the state it reads goes
};

MediaRecord track(double position = 0) {
  MediaRecord m;
  m.title = "Song";
  m.duration = 180;
  m.position = position;
  m.url = "http://127.0.0.1:1/m/t/track/7.mp3";
  m.mime = "audio/mpeg";
  return m;
}

TEST(Dlna, EndOfTrackOnlyAfterPlayingAndNotOnOrder) {
  SoapRenderer renderer;
  DlnaOutput out(renderer.description());
  out.play(track());
  EXPECT_EQ(renderer.calls(), (std::vector<std::string>{"Stop", "SetAVTransportURI", "Play"}));
  // STOPPED right after the new URI, before it played: not the end.
  OutputState s = out.state();
  EXPECT_FALSE(s.ended);
  EXPECT_EQ(s.state, "stopped");
  EXPECT_EQ(s.duration, 180);  // the renderer reports none
  EXPECT_EQ(s.position, 65);
  EXPECT_EQ(s.volume, 35);
  renderer.set("PLAYING");
  EXPECT_EQ(out.state().state, "playing");
  renderer.set("STOPPED");
  EXPECT_TRUE(out.state().ended);
  // A stop on the program's order is no end.
  out.play(track());
  renderer.set("PLAYING");
  out.state();
  out.command("stop", {});
  EXPECT_FALSE(out.state().ended);
  // "Stop" refused before the new track does not fail the play.
  renderer.reply_with("Stop", FakeReply::text(500, fault("718"), "text/xml"));
  EXPECT_NO_THROW(out.play(track()));
}

TEST(Dlna, AStateReadBegunBeforeANewTrackDoesNotCountForIt) {
  SoapRenderer renderer;
  DlnaOutput out(renderer.description());
  out.play(track());
  renderer.set("PLAYING");
  // A poll asks while the first track plays; its answer comes back after the next play.
  renderer.hold_next("GetTransportInfo");
  auto poll = std::async(std::launch::async, [&] { return out.state(); });
  renderer.wait_until_held();
  out.play(track());
  renderer.release();
  EXPECT_EQ(poll.get().state, "playing");
  // The new track, loaded and not started yet, is stopped: not its end.
  EXPECT_FALSE(out.state().ended);
  renderer.set("PLAYING");
  EXPECT_FALSE(out.state().ended);
  renderer.set("STOPPED");
  EXPECT_TRUE(out.state().ended);
}

TEST(Dlna, FaultsCommandsAndOversizedAnswers) {
  SoapRenderer renderer;
  DlnaOutput out(renderer.description(false));
  renderer.reply_with("Seek", FakeReply::text(500, fault("710"), "text/xml"));
  try {
    out.command("seek", 95.0);
    ADD_FAILURE();
  } catch (const upnp::SoapFault& e) {
    EXPECT_STREQ(e.what(), "DLNA Seek : erreur 710");
  }
  EXPECT_THROW(out.command("dance", {}), std::invalid_argument);
  // Without RenderingControl: volume is accepted and sends nothing; the state has no volume.
  const auto before = renderer.calls().size();
  out.command("volume", 50.0);
  EXPECT_EQ(renderer.calls().size(), before);
  EXPECT_FALSE(out.state().volume);
  // A 10 MB answer is not read past the cap.
  renderer.reply_with("GetTransportInfo",
                      FakeReply::text(200, std::string(10 << 20, 'x'), "text/xml"));
  EXPECT_THROW(out.state(), platform::TransferError);
}

TEST(MusicCast, PowersOnThenPlaysEvenWhenThePowerRequestFails) {
  SoapRenderer renderer;
  MusicCastOutput out(renderer.description(true, renderer.base() + "/YamahaExtendedControl/v1/"));
  EXPECT_EQ(out.kind().name, "musiccast");
  EXPECT_EQ(out.id, "dlna:uuid:r1");
  out.play(track());
  EXPECT_EQ(renderer.calls(),
            (std::vector<std::string>{"GET /YamahaExtendedControl/v1/main/setPower?power=on",
                                      "Stop", "SetAVTransportURI", "Play"}));
  const auto uri = renderer.requests()[2].body;
  EXPECT_NE(uri.find("<CurrentURI>http://127.0.0.1:1/m/t/track/7.mp3</CurrentURI>"),
            std::string::npos);
  // The DIDL-Lite travels escaped inside the argument.
  EXPECT_NE(uri.find("&lt;DIDL-Lite"), std::string::npos);
}

// ---- LinkPlay devices in the speakers' namespace ----

// A LinkPlay device: its status, the commands it received.
struct LinkPlayDevice {
  std::mutex mutex;
  std::vector<std::string> commands;
  std::string status_answer =
      R"({"uuid":"FF31F09E","DeviceName":"WiiM Mini","project":"Muzo_Mini"})";
  std::string player = R"({"status":"stop","curpos":"0","totlen":"0","vol":"25"})";

  FakeReply handle(const FakeRequest& r) {
    std::lock_guard lock(mutex);
    const std::string prefix = "command=";
    const auto at = r.query().find(prefix);
    const std::string command = at == std::string::npos ? "" : r.query().substr(at + prefix.size());
    commands.push_back(command);
    if (command == "getStatusEx") return FakeReply::text(200, status_answer, "application/json");
    if (command == "getPlayerStatus") return FakeReply::text(200, player, "application/json");
    return FakeReply::text(200, "OK");
  }
  std::vector<std::string> received() {
    std::lock_guard lock(mutex);
    return commands;
  }
  void set_player(std::string json) {
    std::lock_guard lock(mutex);
    player = std::move(json);
  }
};

class LinkPlayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!testing::have_private_network()) GTEST_SKIP() << "needs a network namespace of its own";
    net_ = std::make_unique<testing::SpeakerNet>();
    const auto handler = [](LinkPlayDevice& d) {
      return [&d](const FakeRequest& r) { return d.handle(r); };
    };
    net_->run([&] {
      authority_ = std::make_unique<test::TestAuthority>(ca_file_);
      // A WiiM: HTTPS only.
      wiim_backend_ = std::make_unique<FakeHttpServer>(handler(wiim_));
      wiim_front_ = std::make_unique<test::TlsFront>(*authority_, wiim_backend_->port(),
                                                     address(0).c_str(), 443);
      // An older device: HTTP only. A TV whose web page is HTML.
      old_ = std::make_unique<FakeHttpServer>(handler(old_device_), address(1), 80);
      old_device_.status_answer = R"({"uuid":"","DeviceName":"Kitchen Amp"})";
      tv_ = std::make_unique<FakeHttpServer>(
          [](const FakeRequest&) { return FakeReply::text(200, "<html>TV</html>", "text/html"); },
          address(2), 80);
    });
  }
  void TearDown() override {
    if (!net_) return;
    net_->run([&] {
      tv_.reset();
      old_.reset();
      wiim_front_.reset();
      wiim_backend_.reset();
    });
    net_.reset();
    std::filesystem::remove(ca_file_);
  }
  std::string address(int i) const { return net_->speaker_address(i); }
  upnp::RendererDescription renderer(int i) const {
    upnp::RendererDescription d;
    d.udn = "uuid:udn-" + std::to_string(i);
    d.name = "Renderer " + std::to_string(i);
    d.manufacturer = "Maker";
    d.model = "M1";
    d.host = address(i);
    d.avt = {"urn:schemas-upnp-org:service:AVTransport:1", "http://" + d.host + ":49152/avt"};
    return d;
  }

  std::filesystem::path ca_file_ = std::filesystem::temp_directory_path() /
                                   ("corvane-linkplay-" + std::to_string(::getpid()) + ".pem");
  std::unique_ptr<testing::SpeakerNet> net_;
  LinkPlayDevice wiim_, old_device_;
  std::unique_ptr<test::TestAuthority> authority_;
  std::unique_ptr<FakeHttpServer> wiim_backend_, old_, tv_;
  std::unique_ptr<test::TlsFront> wiim_front_;
};

TEST_F(LinkPlayTest, ClassifiedByTheProbeAndDrivenOverTheSchemeThatAnswered) {
  const auto wiim = std::dynamic_pointer_cast<LinkPlayOutput>(classify_renderer(renderer(0)));
  ASSERT_TRUE(wiim);
  EXPECT_EQ(wiim->scheme, "https");
  EXPECT_EQ(wiim->id, "linkplay:FF31F09E");
  EXPECT_EQ(wiim->name(), "WiiM Mini");
  EXPECT_EQ(wiim->model(), "Muzo_Mini");

  const auto old = std::dynamic_pointer_cast<LinkPlayOutput>(classify_renderer(renderer(1)));
  ASSERT_TRUE(old);
  EXPECT_EQ(old->scheme, "http");
  EXPECT_EQ(old->id, "linkplay:uuid:udn-1");  // no uuid in its status
  EXPECT_EQ(old->model(), "Maker M1");

  // HTML, or JSON without uuid and DeviceName: a generic renderer.
  EXPECT_EQ(classify_renderer(renderer(2))->kind().name, "dlna");
  old_device_.status_answer = R"({"firmware":"1.0"})";
  EXPECT_EQ(classify_renderer(renderer(1))->kind().name, "dlna");

  // Commands go to the remembered scheme only, with the values the device expects.
  MediaRecord m = track();
  m.url = "http://" + net_->home() + ":8000/m/t/track/7.mp3?a=1";
  wiim->play(m);
  wiim->command("seek", 95.7);
  wiim->command("volume", 130.0);
  wiim->command("play", {});
  wiim->command("pause", {});
  EXPECT_THROW(wiim->command("dance", {}), std::invalid_argument);
  const auto sent = wiim_.received();
  EXPECT_EQ(std::vector<std::string>(sent.begin() + 1, sent.end()),
            (std::vector<std::string>{
                "setPlayerCmd:play:http://" + net_->home() + ":8000/m/t/track/7.mp3%3Fa%3D1",
                "setPlayerCmd:seek:95", "setPlayerCmd:vol:100", "setPlayerCmd:resume",
                "setPlayerCmd:pause"}));
}

TEST_F(LinkPlayTest, StateAndEndOfTrack) {
  const auto wiim = classify_renderer(renderer(0));
  wiim->play(track());
  // Stopped right after the new track, before any play: no end.
  OutputState s = wiim->state();
  EXPECT_FALSE(s.ended);
  EXPECT_EQ(s.duration, 180);  // totlen 0: the media record's
  EXPECT_EQ(s.volume, 25);
  wiim_.set_player(R"({"status":"PLAY","curpos":"65500","totlen":"200000","vol":""})");
  s = wiim->state();
  EXPECT_EQ(s.state, "playing");
  EXPECT_DOUBLE_EQ(s.position, 65.5);
  EXPECT_EQ(s.duration, 200);
  EXPECT_FALSE(s.volume);
  wiim_.set_player(R"({"status":"load"})");
  EXPECT_EQ(wiim->state().state, "loading");
  wiim_.set_player("<html>busy</html>");
  EXPECT_THROW(wiim->state(), std::runtime_error);
  // A device that no longer answers.
  net_->run([&] { wiim_front_.reset(); });
  try {
    wiim->command("pause", {});
    ADD_FAILURE();
  } catch (const std::runtime_error& e) {
    EXPECT_TRUE(std::string(e.what()).starts_with("LinkPlay : ")) << e.what();
  }
}

}  // namespace
}  // namespace corvane::outputs
