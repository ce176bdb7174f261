// How one server shares its connections among many clients: the cap, who gives way at it, the
// short wait for a request's header, and clients refused by address before anything is read.

#include "http_client.hpp"
#include "server/http_server.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

namespace corvane::server::testing {
namespace {

HttpServer::Handler hello() {
  return [](const HttpRequest& request, HttpResponder& responder) {
    send_bytes(responder, request, 200, {{"Content-Type", "text/plain"}}, "hello");
  };
}

// A handler that holds every request until `release`, counting those inside.
struct Gate {
  std::mutex mutex;
  std::condition_variable changed;
  std::size_t inside = 0;
  bool open = false;

  HttpServer::Handler handler() {
    return [this](const HttpRequest& request, HttpResponder& responder) {
      {
        std::unique_lock lock(mutex);
        ++inside;
        changed.notify_all();
        changed.wait(lock, [&] { return open; });
      }
      send_bytes(responder, request, 200, {}, "done");
    };
  }
  void wait_inside(std::size_t count) {
    std::unique_lock lock(mutex);
    changed.wait(lock, [&] { return inside >= count; });
  }
  void release() {
    std::lock_guard lock(mutex);
    open = true;
    changed.notify_all();
  }
};

TEST(ConnectionCap, FollowsTheDescriptorLimit) {
  // With the usual 1,024 descriptors, two full servers whose connections each hold a file stay
  // inside the limit, and 200 speakers asking for one tune at once are all held.
  const auto cap = connection_cap(1024);
  EXPECT_GE(cap, 200u);
  EXPECT_LE(2 * cap * 2 + 64, 1024u);
  EXPECT_GE(connection_cap(65536), 1000u);
  EXPECT_GE(connection_cap(64), 16u);
}

TEST(ConnectionCap, IdleClientsGiveWayToNewOnes) {
  HttpServer::Limits limits;
  limits.max_connections = 16;
  HttpServer server("127.0.0.1", 0, hello(), true, limits);
  server.start();
  std::vector<std::unique_ptr<Client>> idle;
  for (int i = 0; i < 40; ++i) idle.push_back(std::make_unique<Client>(server.port()));
  Client other(server.port());
  EXPECT_EQ(other.get("/").body, "hello");
  // The oldest idle ones were closed to make room; once the threads of those have left, no more
  // than the cap (and the one being let in) remain.
  EXPECT_TRUE(idle.front()->closed_by_server());
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (server.connections() > 16u + 1u && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_LE(server.connections(), 16u + 1u);
}

TEST(ConnectionCap, TwoHundredRequestsAtOnceAreAllServed) {
  Gate gate;
  HttpServer::Limits limits;
  limits.max_connections = connection_cap(1024);
  HttpServer server("127.0.0.1", 0, gate.handler(), true, limits);
  server.start();
  std::vector<std::unique_ptr<Client>> clients;
  for (int i = 0; i < 200; ++i) {
    clients.push_back(std::make_unique<Client>(server.port()));
    clients.back()->send("GET /track/12.mp3 HTTP/1.1\r\nHost: x\r\n\r\n");
  }
  gate.wait_inside(200);  // every one of them is being served at the same time
  gate.release();
  for (auto& client : clients) EXPECT_EQ(client->read_response().body, "done");
}

TEST(ConnectionCap, WhenAllAreBusyANewClientWaitsItsTurn) {
  Gate gate;
  HttpServer::Limits limits;
  limits.max_connections = 4;
  HttpServer server("127.0.0.1", 0, gate.handler(), true, limits);
  server.start();
  std::vector<std::unique_ptr<Client>> clients;
  for (int i = 0; i < 6; ++i) {
    clients.push_back(std::make_unique<Client>(server.port()));
    clients.back()->send("GET / HTTP/1.1\r\nHost: x\r\n\r\n");
  }
  gate.wait_inside(4);
  EXPECT_LE(server.connections(), 4u);
  gate.release();
  for (auto& client : clients) EXPECT_EQ(client->read_response().body, "done");
}

TEST(ConnectionCap, ClientsWithoutARequestAreDroppedSoon) {
  HttpServer::Limits limits;
  limits.header_timeout = std::chrono::milliseconds(200);
  limits.read_timeout = std::chrono::seconds(120);
  HttpServer server("127.0.0.1", 0, hello(), true, limits);
  server.start();
  Client idle(server.port());
  Client partial(server.port());
  partial.send("GET / HTTP/1.1\r\nHost");
  EXPECT_TRUE(idle.closed_by_server());
  EXPECT_TRUE(partial.closed_by_server());
  Client other(server.port());
  EXPECT_EQ(other.get("/").body, "hello");
}

TEST(ConnectionCap, RefusedAddressesAreAnsweredBeforeAnyRead) {
  std::atomic<int> handled{0};
  HttpServer::Limits limits;
  limits.admit = [](const std::string& peer) { return peer != "127.0.0.1"; };
  HttpServer server(
      "127.0.0.1", 0,
      [&](const HttpRequest&, HttpResponder& responder) {
        ++handled;
        send_status(responder, 200);
      },
      true, limits,
      [](int status, const std::string& peer, HttpResponder& responder) {
        send_bytes(responder, HttpRequest{}, status, {{"X-Peer", peer}}, "forbidden");
      });
  server.start();
  Client client(server.port());  // sends nothing at all
  const auto r = client.read_response();
  EXPECT_EQ(r.status, 403);
  EXPECT_EQ(r.header("X-Peer"), "127.0.0.1");
  EXPECT_EQ(r.body, "forbidden");
  EXPECT_TRUE(client.closed_by_server());
  EXPECT_EQ(handled.load(), 0);
  EXPECT_EQ(server.connections(), 0u);
}

}  // namespace
}  // namespace corvane::server::testing
