#pragma once
// A BluOS player's HTTP API for tests: SyncStatus and Status answer what the test set, every
// other request is answered with a small state document, and every request is recorded. A Status
// request can be held until the test releases it, to order a state read against a new track.

#include "fixtures/fake_http_server.hpp"

#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

namespace corvane::outputs::testing {

// The SyncStatus document of a player; a secondary group member names its primary.
inline std::string sync_status(const std::string& name, const std::string& brand,
                               const std::string& model, bool secondary = false) {
  return R"(<?xml version="1.0" encoding="UTF-8"?><SyncStatus icon="/images/players/N130.png" )"
         R"(name=")" +
         name + R"(" brand=")" + brand + R"(" modelName=")" + model +
         R"(" schemaVersion="34" syncStat="7">)" +
         (secondary ? R"(<master port="11000">10.0.0.9</master>)" : "") + "</SyncStatus>";
}

// A Status document with these children.
inline std::string status_of(const std::string& children) {
  return R"(<?xml version="1.0" encoding="UTF-8"?><status etag="4e266c9fbfba6d13d1a4d6ff4bd2e1e6">)" +
         children + "</status>";
}

class BluosSim {
 public:
  // Listens on `address` (of the calling thread's network namespace) at `port` (0: any).
  explicit BluosSim(std::string sync, const std::string& address = "127.0.0.1", int port = 0)
      : sync_(std::move(sync)),
        server_([this](const test::FakeRequest& r) { return answer(r); }, address, port) {}

  ~BluosSim() { release(); }
  BluosSim(const BluosSim&) = delete;
  BluosSim& operator=(const BluosSim&) = delete;

  int port() const { return server_.port(); }

  void set_sync(std::string xml) {
    std::lock_guard lock(mutex_);
    sync_ = std::move(xml);
  }
  void set_status(std::string xml) {
    std::lock_guard lock(mutex_);
    status_ = std::move(xml);
  }
  // The answer to every request but SyncStatus and Status.
  void set_reply(std::string body) {
    std::lock_guard lock(mutex_);
    reply_ = std::move(body);
  }

  // The next Status request waits, once received, until release(); it then answers the status
  // set at that time.
  void hold_next_status() {
    std::lock_guard lock(mutex_);
    hold_ = true;
  }
  void wait_until_held() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return held_; });
  }
  void release() {
    std::lock_guard lock(mutex_);
    hold_ = false;
    changed_.notify_all();
  }

  // The targets (path and query) of the requests received, in order.
  std::vector<std::string> targets() const {
    std::vector<std::string> out;
    for (const auto& r : server_.requests()) out.push_back(r.target);
    return out;
  }

 private:
  test::FakeReply answer(const test::FakeRequest& r) {
    std::unique_lock lock(mutex_);
    if (r.path() == "/SyncStatus") return test::FakeReply::text(200, sync_, "text/xml");
    if (r.path() == "/Status") {
      if (hold_) {
        held_ = true;
        changed_.notify_all();
        changed_.wait(lock, [this] { return !hold_; });
      }
      return test::FakeReply::text(200, status_, "text/xml");
    }
    return test::FakeReply::text(200, reply_, "text/xml");
  }

  std::mutex mutex_;  // everything below
  std::condition_variable changed_;
  std::string sync_;
  std::string status_ = status_of("<state>stop</state>");
  std::string reply_ = R"(<?xml version="1.0" encoding="UTF-8"?><state>play</state>)";
  bool hold_ = false;
  bool held_ = false;
  test::FakeHttpServer server_;  // last: its threads use everything above
};

}  // namespace corvane::outputs::testing
