/*
 * Checks how a service type string is split, and drives a real browser against an Avahi daemon
 * started by the fixture. Notices arrive on the browser's own thread and are stored under a mutex,
 * while the test thread waits on a condition variable for the one it expects. The long test runs
 * in a fixed order: publish, browse, resolve, withdraw, close, then proof that nothing moves after
 * the close.
 */
#include "platform/mdns.hpp"

#include "fixtures/avahi_daemon.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace corvane::platform {
namespace {

using namespace std::chrono_literals;

TEST(MdnsServiceType, SplitsTheLocalDomain) {
  EXPECT_EQ(split_service_type("_musc._tcp.local.").type, "_musc._tcp");
  EXPECT_EQ(split_service_type("_musc._tcp.local.").domain, "local");
  EXPECT_EQ(split_service_type("_musc._tcp").type, "_musc._tcp");
  EXPECT_EQ(split_service_type("_musc._tcp").domain, "");
}

TEST(AvahiBrowser, NoDaemonIsAClearError) {
  // The test process's bus, with no daemon started.
  ASSERT_TRUE(fixtures::MDNS_BUS_POINTED);
  // Caught by hand rather than with EXPECT_THROW, because the message has to be checked too.
  try {
    open_avahi_browser();
    ADD_FAILURE() << "opened without a daemon";
  } catch (const MdnsError& e) {
    EXPECT_NE(std::string(e.what()).find("mDNS"), std::string::npos) << e.what();
  }
}

// Each entry under /proc/self/task is one thread of this process, and its comm file holds the
// thread's name.
int threads_named(const std::string& name) {
  int count = 0;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::string comm;
    std::ifstream(task.path() / "comm") >> comm;
    count += comm == name;
  }
  return count;
}

// The notices a browse gave, and a wait for the one a test expects.
struct Notices {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::pair<MdnsChange, std::string>> seen;
  std::optional<std::string> thread_name;

  MdnsBrowser::Notice notice() {
    return [this](MdnsChange change, const std::string& name) {
      // Read before the lock is taken, so no file access happens under the mutex.
      // /proc/thread-self is whichever thread runs the callback.
      std::string thread;
      std::ifstream("/proc/thread-self/comm") >> thread;
      std::lock_guard lock(mutex);
      seen.emplace_back(change, name);
      thread_name = thread;
      changed.notify_all();
    };
  }
  void wait_for(MdnsChange change, const std::string& name) {
    std::unique_lock lock(mutex);
    // Searches the whole history, so a notice that came before the wait began counts as well.
    changed.wait(lock, [&] {
      return std::find(seen.begin(), seen.end(), std::pair{change, name}) != seen.end();
    });
  }
};

TEST(AvahiBrowser, BrowsesResolvesAndCloses) {
  if (const auto why = fixtures::AvahiDaemon::unavailable()) GTEST_SKIP() << *why;
  fixtures::AvahiDaemon daemon;
  daemon.publish({"-s", "Salon Node", "_musc._tcp", "11000", "model=N130", "flag"});

  // Declared before the browser and so destroyed after it: the callback holds a pointer to this
  // object.
  Notices notices;
  auto browser = open_avahi_browser();
  browser->browse("_musc._tcp.local.", notices.notice());
  notices.wait_for(MdnsChange::added, "Salon Node");
  {
    std::lock_guard lock(notices.mutex);
    EXPECT_EQ(notices.thread_name, "mdns");
  }

  const auto found = browser->resolve("Salon Node", "_musc._tcp.local.", 3000ms);
  ASSERT_TRUE(found);
  EXPECT_EQ(found->addresses, std::vector<std::string>{fixtures::AvahiDaemon::ADDRESS});
  EXPECT_EQ(found->port, 11000);
  // "flag" was published without "=", so it appears as a key with an empty value.
  EXPECT_EQ(found->txt, (std::map<std::string, std::string>{{"model", "N130"}, {"flag", ""}}));
  // A name nobody announces: nothing, within the limit.
  EXPECT_FALSE(browser->resolve("Nobody", "_musc._tcp.local.", 300ms));

  // A service withdrawn is reported as removed.
  const auto kitchen = daemon.publish({"-s", "Cuisine", "_musc._tcp", "11001"});
  notices.wait_for(MdnsChange::added, "Cuisine");
  daemon.withdraw(kitchen);
  notices.wait_for(MdnsChange::removed, "Cuisine");

  EXPECT_EQ(threads_named("mdns"), 1);
  browser->close();
  // Closed: the poll thread is joined, no notice comes any more, and closing again does nothing.
  EXPECT_EQ(threads_named("mdns"), 0);
  std::size_t count = 0;
  {
    std::lock_guard lock(notices.mutex);
    count = notices.seen.size();
  }
  browser->close();
  // "Salon Node" is still published here, so the empty result comes from the closed browser.
  EXPECT_FALSE(browser->resolve("Salon Node", "_musc._tcp.local.", 300ms));
  std::lock_guard lock(notices.mutex);
  EXPECT_EQ(notices.seen.size(), count);
}

}  // namespace
}  // namespace corvane::platform
