#include "remote_fixture.hpp"

#include "util/digest.hpp"
#include "util/language.hpp"

#include <thread>

namespace corvane::remote::testing {
namespace {

TEST_F(RemoteTest, CodesAreSixDigitsForTenMinutes) {
  const auto code = remote_->new_code();
  EXPECT_EQ(code["expires_in"], 600);
  const auto text = code["code"].get<std::string>();
  ASSERT_EQ(text.size(), 6u);
  EXPECT_EQ(text.find_first_not_of("0123456789"), std::string::npos);
}

TEST_F(RemoteTest, AWrongCodeUsesOneOfFiveAttempts) {
  struct Case {
    int wrong_entries;
    bool pairs;
  };
  for (const auto& c : {Case{0, true}, Case{4, true}, Case{5, false}, Case{7, false}}) {
    const auto code = remote_->new_code()["code"].get<std::string>();
    const auto wrong = code == "000000" ? std::string("000001") : std::string("000000");
    for (int i = 0; i < c.wrong_entries; ++i) EXPECT_FALSE(remote_->pair(wrong, "x"));
    EXPECT_EQ(remote_->pair(code, "x").has_value(), c.pairs) << c.wrong_entries;
  }
}

TEST_F(RemoteTest, ACodeIsUsedOnceExpiresAndIsReplacedByTheNextOne) {
  auto code = remote_->new_code()["code"].get<std::string>();
  EXPECT_TRUE(remote_->pair(" " + code + "\n", "x"));  // entries are trimmed
  EXPECT_FALSE(remote_->pair(code, "x"));              // used

  code = remote_->new_code()["code"].get<std::string>();
  monotonic_ += 601;
  EXPECT_FALSE(remote_->pair(code, "x"));  // expired
  monotonic_ -= 601;
  EXPECT_FALSE(remote_->pair(code, "x"));  // and forgotten

  const auto old_code = remote_->new_code()["code"].get<std::string>();
  const auto new_code = remote_->new_code()["code"].get<std::string>();
  if (old_code != new_code) {
    EXPECT_FALSE(remote_->pair(old_code, "x"));
  }
  EXPECT_TRUE(remote_->pair(new_code, "x"));
  EXPECT_FALSE(remote_->pair("", "x"));  // no code at all
}

TEST_F(RemoteTest, PairingStoresOnlyTheTokensDigestWithTheNameRule) {
  const std::string long_name = std::string(79, 'n') + "é";  // 80 characters
  struct Case {
    std::string name;
    std::string stored;
  };
  const Case cases[] = {
      {"  Téléphone de Léa ", "Téléphone de Léa"},
      {long_name, std::string(60, 'n')},
      {std::string(59, 'n') + "éé", std::string(59, 'n') + "é"},
      {"   ", "Appareil"},
      {"", "Appareil"},
  };
  std::vector<std::string> tokens;
  for (const auto& c : cases) {
    const auto code = remote_->new_code()["code"].get<std::string>();
    const auto token = remote_->pair(code, c.name);
    ASSERT_TRUE(token);
    EXPECT_EQ(token->size(), 43u);
    tokens.push_back(*token);
  }
  const auto saved = saved_devices();
  ASSERT_EQ(saved.size(), std::size(cases));
  std::ifstream in(dir_ / "config.json");
  const std::string file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(saved[i]["name"], cases[i].stored);
    EXPECT_EQ(saved[i]["hash"], util::sha256_hex(tokens[i]));
    EXPECT_EQ(saved[i]["id"].get<std::string>().size(), 12u);
    EXPECT_EQ(saved[i]["created"], 1'700'000'000);
    EXPECT_EQ(file.find(tokens[i]), std::string::npos);
  }
  EXPECT_NE(saved[0]["id"], saved[1]["id"]);

  // The device list shown on the computer has no digest.
  const auto shown = remote_->devices();
  ASSERT_EQ(shown.size(), std::size(cases));
  EXPECT_EQ(shown[0], (Json{{"id", saved[0]["id"]},
                            {"name", "Téléphone de Léa"},
                            {"created", 1'700'000'000},
                            {"last_seen", 1'700'000'000}}));

  set_language("en");
  const auto code = remote_->new_code()["code"].get<std::string>();
  ASSERT_TRUE(remote_->pair(code, ""));
  set_language("fr");
  EXPECT_EQ(saved_devices().back()["name"], "Device");
}

TEST_F(RemoteTest, NamesWrittenByOtherHandsAreShownCutAsPairingCutsThem) {
  config_->set("remote_devices", Json::array({Json{{"id", "a1"},
                                                   {"name", std::string(400000, 'n')},
                                                   {"hash", util::sha256_hex("token")},
                                                   {"created", 1},
                                                   {"last_seen", 1}}}));
  EXPECT_EQ(remote_->devices().at(0)["name"], std::string(MAX_NAME, 'n'));
  EXPECT_EQ(remote_->status()["devices"].at(0)["name"], std::string(MAX_NAME, 'n'));
  EXPECT_TRUE(remote_->check("token"));  // the device itself still works
}

TEST_F(RemoteTest, CheckFindsTheDeviceAndRevocationEndsIt) {
  const auto first = *remote_->pair(remote_->new_code()["code"].get<std::string>(), "A");
  const auto second = *remote_->pair(remote_->new_code()["code"].get<std::string>(), "B");
  ASSERT_TRUE(remote_->check(first));
  EXPECT_EQ((*remote_->check(second))["name"], "B");
  EXPECT_FALSE(remote_->check(""));
  EXPECT_FALSE(remote_->check(first + "x"));
  EXPECT_FALSE(remote_->check(util::sha256_hex(first)));  // the digest is not a token

  remote_->revoke("nope");
  EXPECT_EQ(remote_->devices().size(), 2u);
  remote_->revoke((*remote_->check(first))["id"].get<std::string>());
  EXPECT_FALSE(remote_->check(first));
  EXPECT_TRUE(remote_->check(second));
  EXPECT_EQ(saved_devices().size(), 1u);
}

TEST_F(RemoteTest, LastSeenIsRewrittenAtMostEveryFiveMinutes) {
  const auto token = *remote_->pair(remote_->new_code()["code"].get<std::string>(), "A");
  const auto write_time = [&] { return fs::last_write_time(dir_ / "config.json"); };
  const double start = epoch_.load();
  struct Step {
    double after;      // seconds after pairing
    double last_seen;  // what the file holds afterwards
  };
  const Step steps[] = {{10, start},          {300, start},        {301, start + 301},
                        {400, start + 301},   {601, start + 301},  {602, start + 602},
                        {602.5, start + 602}, {1000, start + 1000}};
  int writes = 0;
  auto before = write_time();
  for (const auto& step : steps) {
    epoch_ = start + step.after;
    // A file time that cannot tell two writes apart must not hide one.
    fs::last_write_time(dir_ / "config.json", before - std::chrono::hours(1));
    before = write_time();
    ASSERT_TRUE(remote_->check(token));
    if (write_time() != before) ++writes;
    before = write_time();
    EXPECT_EQ(saved_devices()[0]["last_seen"], step.last_seen) << step.after;
  }
  EXPECT_EQ(writes, 3);
}

TEST_F(RemoteTest, ConcurrentWrongCodesNeverPairNorOverspendTheBudget) {
  start();
  // Four wrong entries at once leave the fifth attempt for the right code...
  auto code = remote_->new_code()["code"].get<std::string>();
  const auto wrong = [&](const std::string& c) { return c == "123456" ? "654321" : "123456"; };
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i)
    threads.emplace_back([&] { EXPECT_EQ(pair_http(wrong(code)).status, 403); });
  for (auto& t : threads) t.join();
  threads.clear();
  EXPECT_TRUE(remote_->pair(code, "x"));

  // ... and many at once pair nothing and use the code up.
  code = remote_->new_code()["code"].get<std::string>();
  std::atomic<int> refused{0};
  for (int i = 0; i < 24; ++i) {
    threads.emplace_back([&, i] {
      const auto r = pair_http(wrong(code), "t" + std::to_string(i));
      if (r.status == 403) ++refused;
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(refused.load(), 24);
  EXPECT_FALSE(remote_->pair(code, "x"));
  EXPECT_EQ(remote_->devices().size(), 1u);
}

TEST_F(RemoteTest, StatusTellsThePortTheDevicesAndTheStartFailure) {
  auto status = remote_->status();
  EXPECT_EQ(status["enabled"], false);
  EXPECT_EQ(status["running"], false);
  EXPECT_EQ(status["port"], 34564);
  EXPECT_EQ(status["error"], "");
  EXPECT_TRUE(status["addresses"].is_array());
  config_->set("remote_port", 40000);
  config_->set("remote_enabled", true);
  EXPECT_EQ(remote_->status()["port"], 40000);
  EXPECT_EQ(remote_->status()["enabled"], true);

  const int port = start();
  status = remote_->status();
  EXPECT_EQ(status["running"], true);
  EXPECT_EQ(status["port"], port);
  remote_->start(1);  // already running: nothing happens
  EXPECT_EQ(remote_->port(), port);

  // A second service cannot have the same port.
  RemoteAccess other(*config_, *bridge_, *media_, {}, "127.0.0.1");
  try {
    other.start(port);
    FAIL() << "the port was taken";
  } catch (const std::runtime_error& e) {
    const std::string prefix = "Port " + std::to_string(port) + " indisponible : ";
    EXPECT_EQ(std::string(e.what()).rfind(prefix, 0), 0u) << e.what();
    EXPECT_GT(std::string(e.what()).size(), prefix.size());
    EXPECT_EQ(other.error(), e.what());
    EXPECT_EQ(other.status()["error"], e.what());
    EXPECT_FALSE(other.running());
  }
  set_language("en");
  EXPECT_THROW(other.start(port), std::runtime_error);
  set_language("fr");
  EXPECT_EQ(other.error().rfind("Port " + std::to_string(port) + " unavailable: ", 0), 0u);

  remote_->stop();
  EXPECT_FALSE(remote_->running());
  EXPECT_THROW(Client{port}, std::runtime_error);
  other.start(port);  // free again; a good start clears the failure
  EXPECT_EQ(other.error(), "");
}

}  // namespace
}  // namespace corvane::remote::testing
