// A phone's whole journey against the real bridge: the computer switches remote access on and
// draws a code, the phone opens the remote address, pairs, browses the library, fetches a cover and
// the audio through the remote port, and is cut off when the computer revokes it.

#include "remote_fixture.hpp"

#include "bridge/api.hpp"
#include "fixtures/audio_fixtures.hpp"
#include "retro/tool_paths.hpp"
#include "retro/tools.hpp"
#include "retro/uade_bridge.hpp"

#include <gmock/gmock.h>

#include <algorithm>
#include <iterator>
#include <thread>

namespace corvane::remote::testing {
namespace {

class Journey : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto wav = fixtures::make_tone_wav(dir_ / "tone.wav", 0.3);
    song_ = dir_ / "music" / "Artiste" / "Album" / "01 Chanson.mp3";
    fs::create_directories(song_.parent_path());
    fixtures::make_mp3(song_, wav, {"-b", "96"});
    fs::create_directories(dir_ / "web");
    std::ofstream(dir_ / "web" / "index.html") << "<!doctype html><title>Corvane</title>";

    library_ = std::make_unique<library::Library>(dir_ / "library.db");
    library_->set_retro_tools(&tools_);
    ASSERT_TRUE(library_->start_scan((dir_ / "music").string()));
    library_->wait_scan_finished();
    ASSERT_EQ(library_->scan_status().error, "");

    server::MediaServer::Options options;
    options.web = dir_ / "web";
    options.address = "127.0.0.1";
    options.covers.album = [](std::int64_t, double) -> std::optional<library::CoverImage> {
      return library::CoverImage{"cover bytes", "image/jpeg"};
    };
    media_ = std::make_unique<server::MediaServer>(*library_, 0, std::move(options));
    media_->start();
    config_ = std::make_unique<Config>(dir_ / "config.json");
    config_->set("music_folders", Json::array({(dir_ / "music").string()}));
    api_ = std::make_unique<bridge::Api>(*config_, *library_, *media_, tools_);
    remote_ = std::make_unique<RemoteAccess>(*config_, *api_, *media_, RemoteClocks{}, "127.0.0.1");
    api_->set_remote(remote_.get());
  }

  void TearDown() override { api_->set_remote(nullptr); }

  Json computer(const std::string& name, Json args = Json::array()) {
    return api_->call(name, args);
  }

  Response phone(const std::string& method, const std::string& body = "[]") {
    Client client(port_);
    client.send("POST /remote/rpc/" + method + " HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer " +
                token_ + "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
    return client.read_response();
  }

  fixtures::TempDir dir_;
  fs::path song_;
  retro::UadeBridge uade_{[] {
    retro::UadeSettings settings;
    settings.disabled = true;
    return settings;
  }()};
  retro::RetroTools tools_{retro::ToolPaths::for_system(dir_ / "no-tools", "/usr/bin:/bin"), uade_};
  std::unique_ptr<library::Library> library_;
  std::unique_ptr<server::MediaServer> media_;
  std::unique_ptr<Config> config_;
  std::unique_ptr<bridge::Api> api_;
  std::unique_ptr<RemoteAccess> remote_;
  int port_ = 0;
  std::string token_;
};

TEST_F(Journey, PairBrowseFetchAndRevoke) {
  // The computer switches remote access on.
  config_->set("remote_port", free_port());
  auto status = computer("set_remote", {true});
  ASSERT_EQ(status["running"], true) << status.dump();
  EXPECT_EQ(config_->get("remote_enabled"), true);
  port_ = status["port"].get<int>();
  EXPECT_EQ(computer("remote_status")["port"], port_);
  const auto code = computer("remote_new_code");
  EXPECT_EQ(code["expires_in"], 600);

  // The phone opens the address and loads the interface.
  Client browser(port_);
  const auto home = browser.get("/");
  EXPECT_EQ(home.status, 302);
  EXPECT_EQ(browser.get(*home.header("Location")).status, 200);

  // It pairs with the code shown on the computer.
  const std::string pair = Json{{"code", code["code"]}, {"name", "Téléphone"}}.dump();
  browser.send("POST /remote/pair HTTP/1.1\r\nHost: x\r\nContent-Length: " +
               std::to_string(pair.size()) + "\r\n\r\n" + pair);
  const auto paired = browser.read_response();
  ASSERT_EQ(paired.status, 200) << paired.body;
  token_ = Json::parse(paired.body)["token"].get<std::string>();
  const auto devices = computer("remote_status")["devices"];
  ASSERT_EQ(devices.size(), 1u);
  EXPECT_EQ(devices[0]["name"], "Téléphone");

  // It starts the interface: no private settings, and told that it is a remote.
  const auto init = Json::parse(phone("init").body);
  EXPECT_EQ(init["remote"], true);
  EXPECT_FALSE(init["settings"].contains("music_folders"));
  EXPECT_FALSE(init["settings"].contains("remote_devices"));
  EXPECT_EQ(init["stats"], computer("init")["stats"]);
  // It is told the functions it may call: exactly the bridge's phone marks, every one a function
  // of the table; the computer's own answer lists them all.
  const auto phone_names = api_->phone_function_names();
  const auto all_names = api_->function_names();
  EXPECT_EQ(init["functions"], Json(phone_names));
  EXPECT_EQ(computer("init")["functions"], Json(all_names));
  for (const auto& name : phone_names)
    EXPECT_TRUE(std::binary_search(all_names.begin(), all_names.end(), name)) << name;
  EXPECT_THAT(phone_names,
              ::testing::IsSupersetOf({"albums", "tracks", "log_event", "sonos_play"}));

  // It browses: every address is a path on the remote server.
  const auto albums = Json::parse(phone("albums").body);
  ASSERT_EQ(albums.size(), 1u) << albums.dump();
  const auto album = Json::parse(phone("album", "[" + albums[0]["id"].dump() + "]").body);
  const auto cover = album["cover"].get<std::string>();
  EXPECT_EQ(cover.rfind("/m/" + media_->token() + "/cover/", 0), 0u) << cover;
  ASSERT_EQ(album["tracks"].size(), 1u);
  const auto url = album["tracks"][0]["url"].get<std::string>();
  EXPECT_EQ(url.rfind("/m/", 0), 0u) << url;

  // ... and fetches the cover and the audio through the remote port.
  const auto image = browser.get(cover);
  EXPECT_EQ(image.status, 200);
  EXPECT_EQ(image.body, "cover bytes");
  const auto audio = browser.get(url);
  EXPECT_EQ(audio.status, 200);
  const auto bytes = fixtures::read_bytes(song_);
  EXPECT_EQ(audio.body, std::string(bytes.begin(), bytes.end()));

  // Every other function stays out of reach, as do the page-internal ones.
  std::vector<std::string> computer_only{"ui_stamp", "_shutdown"};
  std::set_difference(all_names.begin(), all_names.end(), phone_names.begin(), phone_names.end(),
                      std::back_inserter(computer_only));
  EXPECT_THAT(computer_only, ::testing::IsSupersetOf({"scan", "export_backup", "set_remote"}));
  for (const auto& name : computer_only) {
    EXPECT_EQ(Json::parse(phone(name, "[true]").body),
              (Json{{"error", "Fonction disponible seulement sur le PC"}}))
        << name;
  }
  EXPECT_FALSE(library_->scan_status().scanning);

  // Revoked, the phone is refused at its next call.
  status = computer("remote_revoke", {devices[0]["id"]});
  EXPECT_EQ(status["devices"], Json::array());
  EXPECT_EQ(phone("init").status, 401);

  // Switched off, the remote port closes; the setting follows.
  status = computer("set_remote", {false});
  EXPECT_EQ(status["running"], false);
  EXPECT_EQ(config_->get("remote_enabled"), false);
  EXPECT_THROW(Client{port_}, std::runtime_error);
}

TEST_F(Journey, ASwitchThatCannotStartAnswersTheReasonAndStaysOn) {
  RemoteAccess holder(*config_, *api_, *media_, RemoteClocks{}, "127.0.0.1");
  const int port = free_port();
  holder.start(port);
  config_->set("remote_port", port);
  const auto answer = computer("set_remote", {true});
  ASSERT_TRUE(answer.contains("error")) << answer.dump();
  EXPECT_EQ(answer["error"].get<std::string>().rfind(
                "Port " + std::to_string(port) + " indisponible : ", 0),
            0u);
  // The setting stays on for the next launch; the status tells the pages it is not running.
  EXPECT_EQ(config_->get("remote_enabled"), true);
  EXPECT_EQ(computer("remote_status")["enabled"], true);
  EXPECT_EQ(computer("remote_status")["error"], answer["error"]);
  EXPECT_EQ(computer("remote_status")["running"], false);
  // Bad arguments are the bridge's ordinary error records.
  EXPECT_TRUE(computer("set_remote", {"yes"}).contains("error"));
  EXPECT_TRUE(computer("remote_revoke", Json::array()).contains("error"));
}

TEST_F(Journey, ThePortIsChangedFromThePagesAndABusyOneLeavesTheServerWhereItWas) {
  config_->set("remote_port", free_port());
  ASSERT_EQ(computer("set_remote", {true})["running"], true);
  const int first = computer("remote_status")["port"].get<int>();
  // A free port: saved, and the server answers there and no longer on the old one.
  const int second = free_port();
  auto status = computer("set_remote_port", {second});
  ASSERT_EQ(status["port"], second) << status.dump();
  EXPECT_EQ(status["running"], true);
  EXPECT_EQ(config_->get("remote_port"), second);
  EXPECT_EQ(Client(second).get("/").status, 302);
  EXPECT_THROW(Client{first}, std::runtime_error);
  // A port that another server holds: the failure, the old port kept and still served.
  RemoteAccess holder(*config_, *api_, *media_, RemoteClocks{}, "127.0.0.1");
  const int busy = free_port();
  holder.start(busy);
  const auto refused = computer("set_remote_port", {busy});
  ASSERT_TRUE(refused.contains("error")) << refused.dump();
  EXPECT_EQ(config_->get("remote_port"), second);
  EXPECT_EQ(computer("remote_status")["port"], second);
  EXPECT_EQ(Client(second).get("/").status, 302);
  // Ports out of range and texts are refused without touching anything.
  for (const Json& bad : {Json(0), Json(65536), Json(-1), Json("http")})
    EXPECT_TRUE(computer("set_remote_port", {bad}).contains("error")) << bad.dump();
  EXPECT_EQ(config_->get("remote_port"), second);
  computer("set_remote", {false});
}

}  // namespace
}  // namespace corvane::remote::testing
