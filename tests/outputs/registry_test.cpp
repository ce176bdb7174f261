// The output registry with searches of its own making: failures and hangs of one family, the
// native-address rule, the merge that keeps device objects, lookups.

#include "fake_output.hpp"
#include "outputs/outputs.hpp"

#include <gtest/gtest.h>

#include <condition_variable>

namespace corvane::outputs {
namespace {

using testing::FakeDevice;
using Devices = std::vector<std::shared_ptr<Output>>;

std::shared_ptr<Family> family(std::string name, FamilySearch search) {
  return std::make_shared<SearchFamily>(std::move(name), std::move(search));
}

// Returns what `devices` holds at the time of each search.
FamilySearch returning(std::shared_ptr<Devices> devices) {
  return [devices](double, std::stop_token) { return *devices; };
}

TEST(Outputs, OneFamilyFailingOrHangingDoesNotHideTheOthers) {
  auto dlna = std::make_shared<Devices>(Devices{
      std::make_shared<FakeDevice>("dlna:b", "bedroom TV", "10.0.0.2", "dlna"),
      std::make_shared<FakeDevice>("dlna:a", "Ampli", "10.0.0.3", "musiccast"),
      // A HEOS player that also answers as a generic renderer: listed once, as HEOS.
      std::make_shared<FakeDevice>("dlna:h", "Denon", "10.0.0.4", "dlna"),
      std::make_shared<FakeDevice>("dlna:c", "Été", "10.0.0.5", "dlna"),
  });
  std::mutex mutex;
  std::condition_variable_any released;
  bool hang_started = false;
  Outputs::Options options;
  options.wait_extra = 0.3;
  options.families.push_back(family("dlna", returning(dlna)));
  options.families.push_back(family("heos", [](double, std::stop_token) {
    return Devices{std::make_shared<FakeDevice>("heos:1", "Denon", "10.0.0.4", "heos")};
  }));
  options.families.push_back(family("bluos", [](double, std::stop_token) -> Devices {
    throw std::runtime_error("mDNS indisponible");
  }));
  options.families.push_back(family(
      "chromecast", [](double, std::stop_token) -> Devices { throw std::runtime_error(""); }));
  // Hangs until the registry shuts down.
  options.families.push_back(family("airplay", [&](double, std::stop_token stop) {
    std::unique_lock lock(mutex);
    hang_started = true;
    released.wait(lock, stop, [] { return false; });
    return Devices{std::make_shared<FakeDevice>("airplay:late", "Late", "10.0.0.9", "airplay")};
  }));
  Outputs registry(options);

  const auto found = registry.discover(0);
  std::vector<std::string> names;
  for (const auto& d : found) names.push_back(d.name + "/" + d.kind);
  EXPECT_EQ(names, (std::vector<std::string>{"Ampli/musiccast", "bedroom TV/dlna", "Denon/heos",
                                             "Été/dlna"}));
  const auto errors = registry.errors();
  EXPECT_EQ(errors.at("bluos"), "mDNS indisponible");
  EXPECT_EQ(errors.count("chromecast"), 1u);  // an empty message gives the failure's type
  EXPECT_FALSE(errors.at("chromecast").empty());
  EXPECT_EQ(errors.count("airplay"), 0u);
  EXPECT_THROW(registry.get("airplay:late"), DeviceNotFound);
  {
    std::lock_guard lock(mutex);
    EXPECT_TRUE(hang_started);
  }
  registry.shutdown();  // stops and joins the hanging search
}

TEST(Outputs, DiscoveryKeepsObjectsOfDevicesStillThereAndForgetsTheOthers) {
  auto dlna = std::make_shared<Devices>(Devices{
      std::make_shared<FakeDevice>("dlna:a", "A", "10.0.0.2", "dlna"),
      std::make_shared<FakeDevice>("dlna:b", "B", "10.0.0.3", "dlna"),
  });
  Outputs::Options options;
  options.families.push_back(family("dlna", returning(dlna)));
  Outputs registry(options);
  registry.discover(0);
  const auto a = registry.get("dlna:a");
  const auto b = registry.get("dlna:b");

  // Found again: A at the same address under a new name, B at a new one.
  *dlna = {std::make_shared<FakeDevice>("dlna:a", "Salon", "10.0.0.2", "dlna"),
           std::make_shared<FakeDevice>("dlna:b", "B", "10.0.0.7", "dlna")};
  const auto listed = registry.discover(0);
  EXPECT_EQ(registry.get("dlna:a"), a);
  EXPECT_EQ(a->name(), "Salon");
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed[1].name, "Salon");
  EXPECT_NE(registry.get("dlna:b"), b);
  EXPECT_EQ(registry.get("dlna:b")->host, "10.0.0.7");

  // A device naming itself at length is shown under the first characters of its name.
  *dlna = {std::make_shared<FakeDevice>("dlna:a", std::string(400000, 'x'), "10.0.0.2", "dlna")};
  EXPECT_EQ(registry.discover(0).at(0).name, std::string(MAX_DEVICE_TEXT, 'x'));

  *dlna = {};
  EXPECT_TRUE(registry.discover(0).empty());
  try {
    registry.get("dlna:a");
    ADD_FAILURE();
  } catch (const DeviceNotFound& e) {
    EXPECT_STREQ(e.what(), "Appareil introuvable, relancez la recherche.");
  }
}

TEST(Outputs, GroupingAndSonosAirPlay) {
  auto dlna = std::make_shared<Devices>(
      Devices{std::make_shared<FakeDevice>("dlna:a", "A", "10.0.0.2", "dlna")});
  Outputs::Options options;
  options.families.push_back(family("dlna", returning(dlna)));
  Outputs registry(options);
  registry.discover(0);
  try {
    registry.set_group("dlna:a", {"x"});
    ADD_FAILURE();
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "pas de groupes sur cet appareil");
  }
  EXPECT_THROW(registry.get("dlna:a")->volumes(), std::runtime_error);
  EXPECT_TRUE(is_sonos_airplay({{"manufacturer", "SONOS, Inc."}}));
  EXPECT_FALSE(is_sonos_airplay({{"manufacturer", "Denon"}}));
  EXPECT_FALSE(is_sonos_airplay({{"model", "Sonos One"}}));
}

}  // namespace
}  // namespace corvane::outputs
