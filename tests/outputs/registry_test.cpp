// The output registry with searches of its own making: failures and hangs of one family, the
// native-address rule, the merge that keeps device objects, lookups.

#include "fake_output.hpp"
#include "outputs/outputs.hpp"

#include <gtest/gtest.h>

#include <atomic>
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

// A family with a system of its own: its players' addresses, a re-listing after a regrouping and
// a stop at shutdown.
class GroupingFamily : public Family {
 public:
  std::string_view name() const override { return "heos"; }
  Devices discover(double, std::stop_token) override { return found; }
  std::vector<std::string> native_addresses() override { return {"10.0.0.8"}; }
  std::optional<Devices> relist() override { return listed; }
  void stop() override { ++stops; }

  Devices found;
  Devices listed;
  std::atomic<int> stops{0};
};

class GroupedDevice : public FakeDevice {
 public:
  using FakeDevice::FakeDevice;
  bool groups() const override { return true; }
  void set_group(const std::vector<std::string>& member_uids) override { members = member_uids; }
  std::vector<std::string> members;
};

TEST(Outputs, RegroupingListsTheGroupingFamilyAnewAndShutdownStopsEachFamilyOnce) {
  auto heos = std::make_shared<GroupingFamily>();
  auto living = std::make_shared<GroupedDevice>("heos:1", "Living", "10.0.0.4", "heos");
  heos->found = {living, std::make_shared<GroupedDevice>("heos:2", "Kitchen", "10.0.0.5", "heos")};
  auto dlna = std::make_shared<Devices>(Devices{
      std::make_shared<FakeDevice>("dlna:t", "TV", "10.0.0.2", "dlna"),
      // A player of the HEOS system that no search found as HEOS: still not a generic renderer.
      std::make_shared<FakeDevice>("dlna:p", "Denon", "10.0.0.8", "dlna"),
  });
  Outputs::Options options;
  options.settle = 0;
  options.families = {family("dlna", returning(dlna)), heos};
  Outputs registry(options);
  const auto found = registry.discover(0);
  std::vector<std::string> ids;
  for (const auto& d : found) ids.push_back(d.uid);
  EXPECT_EQ(ids, (std::vector<std::string>{"heos:2", "heos:1", "dlna:t"}));

  // Kitchen joins Living: the system lists one group under a new name.
  heos->listed = {
      std::make_shared<GroupedDevice>("heos:1", "Living + Kitchen", "10.0.0.4", "heos")};
  const auto regrouped = registry.set_group("heos:1", {"heos:2"});
  EXPECT_EQ(living->members, (std::vector<std::string>{"heos:2"}));
  ids.clear();
  for (const auto& d : regrouped) ids.push_back(d.uid + "/" + d.name);
  EXPECT_EQ(ids, (std::vector<std::string>{"heos:1/Living + Kitchen", "dlna:t/TV"}));
  EXPECT_EQ(registry.get("heos:1"), living);  // the object that plays keeps its state
  EXPECT_THROW(registry.get("heos:2"), DeviceNotFound);

  registry.shutdown();
  registry.shutdown();
  EXPECT_EQ(heos->stops, 1);
}

}  // namespace
}  // namespace corvane::outputs
