/*
 * SetUp builds the library, media server, settings, bridge and RemoteAccess in that order, because
 * each later object is built from earlier ones. A test then calls start(), gets a token from
 * pair_device() and passes it to rpc(). Those helpers send real HTTP over a socket, so the bridge
 * and the clocks are used by server threads while the test thread looks on. That is why the call
 * record sits behind a mutex and the clock values are atomics.
 */
#pragma once
// A remote service over a real media server and settings file in a temporary folder, its server
// on loopback, with a small stand-in for the bridge and clocks the test moves by hand.

#include "../server/http_client.hpp"
#include "library/library.hpp"
#include "platform/script_bridge.hpp"
#include "remote/remote_access.hpp"
#include "server/media_server.hpp"
#include "util/config.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace corvane::remote::testing {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using server::testing::Client;
using server::testing::Response;

// Functions as the real bridge would answer them, enough for the remote paths.
class FakeBridge : public platform::ScriptBridge {
 public:
  explicit FakeBridge(server::MediaServer& media) : media_(media) {}

  std::vector<std::string> function_names() const override {
    return {"album", "init", "log_event", "scan", "status", "tracks"};
  }
  // As the real bridge: `scan` stays on the computer; `init`, `album` and `tracks` are heavy.
  std::vector<std::string> phone_function_names() const override {
    return {"album", "init", "log_event", "status", "tracks"};
  }
  // Must agree with phone_function_names(): the five names listed there are the ones given heavy
  // or light here. Any other name, `scan` included, gets none.
  platform::PhoneAccess phone_access(const std::string& name) const override {
    if (name == "init" || name == "album" || name == "tracks") return platform::PhoneAccess::heavy;
    if (name == "status" || name == "log_event") return platform::PhoneAccess::light;
    return platform::PhoneAccess::none;
  }

  Json call(const std::string& name, const Json& args) override {
    {
      // The name is recorded before any answer is made, so unknown names and calls that throw are
      // counted too. The lock ends with this block: `on_tracks` may then block, or read calls(),
      // without a deadlock.
      std::lock_guard lock(mutex_);
      calls_.push_back(name);
    }
    if (name == "init") {
      return Json{{"settings",
                   {{"language", "fr"},
                    {"music_folders", {"/home/me/Musique"}},
                    {"remote_devices", Json::array()},
                    {"port", 8765}}},
                  {"version", "0.13.0"}};
    }
    if (name == "album") {
      // Album 7 is the one id for which the cover function set in SetUp returns an image.
      return Json{{"title", "Été indien"}, {"cover", media_.cover_url(7)}};
    }
    // Echoes the arguments, so a test can see what reached the bridge.
    if (name == "status") return Json{{"args", args}};
    if (name == "tracks") {
      // An empty std::function throws when called, hence the check. Nothing locks it, so set it
      // before sending requests.
      if (on_tracks) on_tracks();
      return Json::array({Json{{"url", media_.base_url() + "/m/t/track/1.mp3"}}});
    }
    if (name == "log_event") {
      // Outside the error convention: arguments it cannot take make it throw.
      if (!args.is_array() || args.size() != 1 || !args[0].is_string())
        throw std::invalid_argument("log_event() takes one text");
      return nullptr;
    }
    // Unknown names get an error object, not an exception; `scan` ends here too, though
    // function_names() lists it.
    return Json{{"error", "inconnue"}};
  }

  // Runs inside each `tracks` call, on the call's thread.
  std::function<void()> on_tracks;

  std::vector<std::string> calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }

 private:
  server::MediaServer& media_;
  mutable std::mutex mutex_;
  std::vector<std::string> calls_;
};

// A port that was free a moment ago.
inline int free_port() {
  // Port 0 lets the system choose. The probe closes on return, so another program can take the
  // port before it is used; start() retries for that reason.
  server::HttpServer probe("127.0.0.1", 0, [](const auto&, auto&) {});
  return probe.port();
}

class RemoteTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::random_device rd;
    dir_ = fs::temp_directory_path() /
           ("corvane-remote-test-" + std::to_string(rd()) + std::to_string(rd()));
    fs::create_directories(dir_ / "web");
    std::ofstream(dir_ / "web" / "index.html") << "<!doctype html><title>Corvane</title>";
    library_ = std::make_unique<library::Library>(dir_ / "library.db");
    server::MediaServer::Options options;
    options.web = dir_ / "web";
    options.address = "127.0.0.1";
    options.covers.album = [](std::int64_t id, double) -> std::optional<library::CoverImage> {
      if (id == 7) return library::CoverImage{"album seven", "image/png"};
      return std::nullopt;
    };
    media_ = std::make_unique<server::MediaServer>(*library_, 0, std::move(options));
    media_->start();
    config_ = std::make_unique<Config>(dir_ / "config.json");
    bridge_ = std::make_unique<FakeBridge>(*media_);
    RemoteAccess::Clocks clocks;
    // Both clocks read their atomic on each call, so storing a new value in `monotonic_` or
    // `epoch_` moves time at once. `monotonic_` counts whole seconds.
    clocks.monotonic = [this] {
      return std::chrono::steady_clock::time_point(std::chrono::seconds(monotonic_.load()));
    };
    clocks.epoch = [this] { return epoch_.load(); };
    remote_ = std::make_unique<RemoteAccess>(*config_, *bridge_, *media_, clocks, "127.0.0.1");
  }

  void TearDown() override {
    // Taken down in reverse order of use: the remote service first, then the media server, then
    // the library. `bridge_` outlives the media server it refers to, so it must not be called
    // after this.
    remote_.reset();
    media_.reset();
    library_.reset();
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }

  // Starts the remote server on a free loopback port; returns the port.
  int start() {
    // A runtime_error from start() is taken as a lost port and tried again with a new one, five
    // times at most; other exceptions go straight to the test.
    for (int attempt = 0; attempt < 5; ++attempt) {
      try {
        remote_->start(free_port());
        return *remote_->port();
      } catch (const std::runtime_error&) {
      }
    }
    throw std::runtime_error("no free port");
  }

  // Needs start() first, since port() holds no value to dereference otherwise. Each call opens its
  // own connection, and `headers` are given without their line ends.
  Response post(const std::string& target, const std::string& body,
                const std::vector<std::string>& headers = {}) {
    Client client(*remote_->port());
    std::string text = "POST " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
    for (const auto& h : headers) text += h + "\r\n";
    text += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    client.send(text);
    return client.read_response();
  }

  Response pair_http(const std::string& code, const std::string& name = "Pixel") {
    return post("/remote/pair", Json{{"code", code}, {"name", name}}.dump());
  }

  // Pairs through HTTP with a fresh code; returns the token.
  std::string pair_device(const std::string& name = "Pixel") {
    const auto code = remote_->new_code()["code"].get<std::string>();
    const auto r = pair_http(code, name);
    // EXPECT does not stop the helper: after a refusal, the missing token makes the next line
    // throw.
    EXPECT_EQ(r.status, 200) << r.body;
    return Json::parse(r.body).at("token").get<std::string>();
  }

  Response rpc(const std::string& method, const std::string& token,
               const std::string& body = "[]") {
    return post("/remote/rpc/" + method, body, {"Authorization: Bearer " + token});
  }

  // Reads the file, not `config_`, so it shows what was really saved; it throws when the file or
  // the key is missing.
  Json saved_devices() const {
    std::ifstream in(dir_ / "config.json");
    return Json::parse(in).at("remote_devices");
  }

  fs::path dir_;
  std::unique_ptr<library::Library> library_;
  std::unique_ptr<server::MediaServer> media_;
  std::unique_ptr<Config> config_;
  std::unique_ptr<FakeBridge> bridge_;
  std::unique_ptr<RemoteAccess> remote_;
  std::atomic<long long> monotonic_{1000};
  std::atomic<double> epoch_{1'700'000'000.0};
};

}  // namespace corvane::remote::testing
