#pragma once
// An mDNS browser for unit tests: a fixed set of announced instances, reported on a thread of the
// browser's own as a real browser does, and resolved from the table without any network.

#include "platform/mdns.hpp"

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace corvane::outputs::testing {

struct FakeMdnsEntry {
  std::string name;
  // What the instance resolves to; nothing: it never answers.
  std::optional<platform::MdnsInstance> instance;
  // Announced again (another interface), or withdrawn, after its first announcement.
  bool announced_twice = false;
  bool withdrawn = false;
};

// What the browsers opened through fake_mdns_factory() were asked. Shared by the test and the
// browsers.
class FakeMdns {
 public:
  struct Log {
    std::vector<std::string> browsed;   // service types
    std::vector<std::string> resolved;  // instance names
    std::vector<std::chrono::milliseconds> limits;
    int opened = 0;
    int closed = 0;
  };

  explicit FakeMdns(std::vector<FakeMdnsEntry> entries) : entries_(std::move(entries)) {}

  const std::vector<FakeMdnsEntry>& entries() const { return entries_; }
  Log log() const {
    std::lock_guard lock(mutex_);
    return log_;
  }
  template <class F>
  void note(F change) {
    std::lock_guard lock(mutex_);
    change(log_);
  }

 private:
  const std::vector<FakeMdnsEntry> entries_;
  mutable std::mutex mutex_;  // log_
  Log log_;
};

class FakeMdnsBrowser : public platform::MdnsBrowser {
 public:
  explicit FakeMdnsBrowser(std::shared_ptr<FakeMdns> mdns) : mdns_(std::move(mdns)) {}
  ~FakeMdnsBrowser() override { close(); }

  // Every notice is given before browse returns, from a thread of the browser's own.
  void browse(std::string_view type, Notice notice) override {
    mdns_->note([&](FakeMdns::Log& log) { log.browsed.emplace_back(type); });
    std::thread([this, notice] {
      for (const auto& entry : mdns_->entries()) {
        notice(platform::MdnsChange::added, entry.name);
        if (entry.announced_twice) notice(platform::MdnsChange::updated, entry.name);
        if (entry.withdrawn) notice(platform::MdnsChange::removed, entry.name);
      }
    }).join();
  }

  std::optional<platform::MdnsInstance> resolve(std::string_view name, std::string_view,
                                                std::chrono::milliseconds limit,
                                                std::stop_token) override {
    mdns_->note([&](FakeMdns::Log& log) {
      log.resolved.emplace_back(name);
      log.limits.push_back(limit);
    });
    for (const auto& entry : mdns_->entries()) {
      if (entry.name == name) return entry.instance;
    }
    return std::nullopt;
  }

  void close() override {
    if (closed_) return;
    closed_ = true;
    mdns_->note([](FakeMdns::Log& log) { ++log.closed; });
  }

 private:
  const std::shared_ptr<FakeMdns> mdns_;
  bool closed_ = false;
};

// The factory keeps the table alive as long as a browser it opened does.
inline platform::MdnsBrowserFactory fake_mdns_factory(const std::shared_ptr<FakeMdns>& mdns) {
  return [mdns]() -> std::unique_ptr<platform::MdnsBrowser> {
    mdns->note([](FakeMdns::Log& log) { ++log.opened; });
    return std::make_unique<FakeMdnsBrowser>(mdns);
  };
}

}  // namespace corvane::outputs::testing
