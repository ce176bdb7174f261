// Requests of a hostile client on the local network: none of them may bring the program down.

#include "remote_fixture.hpp"

#include <condition_variable>
#include <mutex>
#include <thread>

namespace corvane::remote::testing {
namespace {

std::string nested(std::size_t depth) {
  return std::string(depth, '[') + std::string(depth, ']');
}

TEST_F(RemoteTest, DeeplyNestedBodiesAreRefusedAndTheServerLivesOn) {
  start();
  const auto token = pair_device();
  const auto code = remote_->new_code()["code"].get<std::string>();
  const std::string deep = nested(100000);
  const std::string bodies[][2] = {
      {"/remote/pair", R"({"code": "1", "name": )" + deep + "}"},
      {"/remote/pair", R"({"code": )" + deep + "}"},
      {"/remote/rpc/status", "[" + deep + "]"},
  };
  for (const auto& [target, body] : bodies) {
    const auto r = post(target, body, {"Authorization: Bearer " + token});
    EXPECT_EQ(r.status, 400) << target;
    EXPECT_EQ(r.body, R"({"error":"bad request"})") << target;
  }
  // The code was not spent by refused bodies, and the server still answers.
  EXPECT_EQ(pair_http(code).status, 200);
  EXPECT_EQ(rpc("status", token, "[[[1]]]").status, 200);
}

}  // namespace
}  // namespace corvane::remote::testing

namespace corvane::remote::testing {
namespace {

TEST_F(RemoteTest, HeavyCallsRunAFewAtATimeWhileOthersGoOn) {
  start();
  const auto token = pair_device();
  std::mutex mutex;
  std::condition_variable changed;
  int inside = 0;
  int most = 0;
  bool open = false;
  bridge_->on_tracks = [&] {
    std::unique_lock lock(mutex);
    most = std::max(most, ++inside);
    changed.notify_all();
    changed.wait(lock, [&] { return open; });
    --inside;
  };
  std::vector<std::thread> phones;
  std::vector<int> statuses(6);
  for (std::size_t i = 0; i < statuses.size(); ++i) {
    phones.emplace_back([&, i] { statuses[i] = rpc("tracks", token).status; });
  }
  {
    std::unique_lock lock(mutex);
    changed.wait(lock, [&] { return inside == HEAVY_CALLS; });
    // The others wait for a place; no third one gets in meanwhile.
    EXPECT_FALSE(changed.wait_for(lock, std::chrono::milliseconds(500),
                                  [&] { return inside > HEAVY_CALLS; }));
  }
  EXPECT_EQ(rpc("status", token).status, 200);  // a light call is not held up
  {
    std::lock_guard lock(mutex);
    open = true;
    changed.notify_all();
  }
  for (auto& phone : phones) phone.join();
  EXPECT_EQ(statuses, std::vector<int>(6, 200));
  EXPECT_EQ(most, HEAVY_CALLS);
  // The loopback address is still made relative, in place.
  EXPECT_EQ(rpc("tracks", token).body, R"([{"url":"/m/t/track/1.mp3"}])");
}

TEST_F(RemoteTest, ADeviceRemovedFromTheFileIsRefusedAndNeverWrittenBack) {
  start();
  const auto kept = pair_device("Kept");
  const auto removed = pair_device("Removed");
  // The user edits the file by hand while the program runs.
  Json file;
  {
    std::ifstream in(dir_ / "config.json");
    file = Json::parse(in);
  }
  auto& devices = file["remote_devices"];
  devices.erase(1);
  std::ofstream(dir_ / "config.json", std::ios::trunc) << file.dump(2);

  EXPECT_TRUE(remote_->reload_devices());
  EXPECT_EQ(rpc("init", removed).status, 401);
  epoch_ = epoch_ + 1000;  // the kept device's last_seen is rewritten now
  EXPECT_EQ(rpc("init", kept).status, 200);
  config_->set("volume", 0.5);  // any later write
  const auto saved = saved_devices();
  ASSERT_EQ(saved.size(), 1u);
  EXPECT_EQ(saved[0]["name"], "Kept");
  EXPECT_EQ(rpc("init", removed).status, 401);

  // A file that cannot be read changes nothing.
  std::ofstream(dir_ / "config.json", std::ios::trunc) << "{";
  EXPECT_FALSE(remote_->reload_devices());
  EXPECT_EQ(rpc("init", kept).status, 200);
}

TEST_F(RemoteTest, ASpentCodeIsRenewedOnlyOnceItsTenMinutesAreOver) {
  const auto first = remote_->new_code()["code"].get<std::string>();
  EXPECT_FALSE(remote_->renew_code());  // the current code stands
  const auto wrong = first == "000000" ? std::string("000001") : std::string("000000");
  for (int i = 0; i < CODE_ATTEMPTS; ++i) EXPECT_FALSE(remote_->pair(wrong, "x"));
  EXPECT_FALSE(remote_->pair(first, "x"));  // spent
  monotonic_ += 599;
  EXPECT_FALSE(remote_->renew_code());  // not before the old one's time is over
  monotonic_ += 2;
  const auto next = remote_->renew_code();
  ASSERT_TRUE(next);
  EXPECT_EQ((*next)["expires_in"], 600);
  EXPECT_FALSE(remote_->renew_code());
  EXPECT_TRUE(remote_->pair((*next)["code"].get<std::string>(), "x"));
  // Used: the next one comes ten minutes after this one was drawn too.
  EXPECT_FALSE(remote_->renew_code());
  monotonic_ += 601;
  EXPECT_TRUE(remote_->renew_code());
}

TEST_F(RemoteTest, APortPastItsRangeDoesNotWrap) {
  for (const Json& port : {Json(4294996061ull), Json(-1), Json(70000), Json(0)}) {
    config_->set("remote_port", port);
    EXPECT_EQ(remote_->status()["port"], DEFAULT_PORT) << port;
  }
  config_->set("remote_port", 28765);
  EXPECT_EQ(remote_->status()["port"], 28765);
}

}  // namespace
}  // namespace corvane::remote::testing
