#include "server/http_server.hpp"
#include "http_client.hpp"
#include "retro/render_error.hpp"
#include "server/request_handler.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace corvane::server::testing {
namespace {

// A source of unknown or known size that hands over the given blocks, then optionally fails.
class FakeSource final : public AudioSource {
 public:
  FakeSource(std::vector<std::string> blocks, std::optional<std::uint64_t> size, bool fail = false)
      : blocks_(std::move(blocks)), size_(size), fail_(fail) {}
  std::string content_type() const override { return "audio/wav"; }
  std::optional<std::uint64_t> size() const override { return size_; }
  void copy(const Write& write, std::uint64_t, std::uint64_t) override {
    for (const auto& block : blocks_) write(block);
    if (fail_) throw retro::RenderError("conversion failed");
  }

 private:
  std::vector<std::string> blocks_;
  std::optional<std::uint64_t> size_;
  bool fail_;
};

// A server whose every request is answered with a fresh source from `make`.
std::unique_ptr<HttpServer> source_server(std::function<std::unique_ptr<AudioSource>()> make) {
  auto server = std::make_unique<HttpServer>(
      "127.0.0.1", 0, [make](const HttpRequest& request, HttpResponder& responder) {
        auto source = make();
        send_source(request, responder, *source);
      });
  server->start();
  return server;
}

TEST(SendSource, UnknownSizeIsSentChunked) {
  const std::string big(0xAB, 'x');
  auto server = source_server([&] {
    return std::make_unique<FakeSource>(std::vector<std::string>{"abc", "", big, "defgh"},
                                        std::nullopt);
  });
  Client client(server->port());
  const auto r = client.get("/", {"Range: bytes=0-1"});  // ignored for a stream
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.header("Transfer-Encoding"), "chunked");
  EXPECT_EQ(r.header("Content-Type"), "audio/wav");
  EXPECT_EQ(r.header("Cache-Control"), "no-store");
  EXPECT_FALSE(r.header("Content-Length"));
  EXPECT_EQ(r.chunks, (std::vector<std::string>{"abc", big, "defgh"}));
  EXPECT_TRUE(r.last_chunk);

  // HEAD: the same headers and nothing at all after them, so the next answer follows directly.
  const auto head = client.head("/");
  EXPECT_EQ(head.headers, r.headers);
  EXPECT_EQ(client.get("/").body, "abc" + big + "defgh");

  // Chunk sizes are upper-case hexadecimal.
  Client raw(server->port());
  raw.send("GET / HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
  const auto text = raw.read_to_end();
  EXPECT_NE(text.find("\r\n\r\n3\r\nabc\r\nAB\r\n"), std::string::npos);
  EXPECT_TRUE(text.ends_with("\r\n5\r\ndefgh\r\n0\r\n\r\n"));
}

TEST(SendSource, FailingStreamClosesWithoutTheLastChunk) {
  auto server = source_server([] {
    return std::make_unique<FakeSource>(std::vector<std::string>{"abc"}, std::nullopt, true);
  });
  Client client(server->port());
  client.send("GET / HTTP/1.1\r\nHost: x\r\n\r\n");
  const auto text = client.read_to_end();  // ends because the server closes
  EXPECT_TRUE(text.ends_with("\r\n3\r\nabc\r\n")) << text;
}

TEST(SendSource, FailingSizedSourceClosesTheConnection) {
  auto server = source_server(
      [] { return std::make_unique<FakeSource>(std::vector<std::string>{"abc"}, 10, true); });
  Client client(server->port());
  client.send("GET / HTTP/1.1\r\nHost: x\r\n\r\n");
  const auto text = client.read_to_end();
  EXPECT_NE(text.find("Content-Length: 10\r\n"), std::string::npos);
  EXPECT_TRUE(text.ends_with("\r\n\r\nabc"));
}

// ---- The server itself ----

HttpServer::Handler hello() {
  return [](const HttpRequest& request, HttpResponder& responder) {
    send_bytes(responder, request, 200, {{"Content-Type", "text/plain"}}, "hello " + request.peer);
  };
}

TEST(HttpServer, FallsBackToAFreePortSilently) {
  HttpServer first("127.0.0.1", 0, hello());
  const int taken = first.port();
  HttpServer second("127.0.0.1", taken, hello());
  second.start();
  EXPECT_NE(second.port(), taken);
  EXPECT_GT(second.port(), 0);
  Client client(second.port());
  EXPECT_EQ(client.get("/").body, "hello 127.0.0.1");
  EXPECT_THROW(HttpServer("127.0.0.1", taken, hello(), false), std::runtime_error);
}

TEST(HttpServer, HandlerFailureBeforeAnsweringGives500) {
  HttpServer server("127.0.0.1", 0, [](const HttpRequest& request, HttpResponder&) {
    if (request.target == "/throw") throw std::runtime_error("boom");
  });
  server.start();
  Client client(server.port());
  EXPECT_EQ(client.get("/throw").status, 500);
  Client other(server.port());
  EXPECT_EQ(other.get("/nothing").status, 500);  // a handler that answered nothing
}

TEST(HttpServer, StopEndsAcceptingButNotOpenConnections) {
  HttpServer server("127.0.0.1", 0, hello());
  server.start();
  Client open(server.port());
  EXPECT_EQ(open.get("/").status, 200);
  server.stop();
  EXPECT_EQ(open.get("/").status, 200);
  EXPECT_THROW(Client(server.port()).get("/"), std::runtime_error);
}

class Robustness : public ::testing::Test {
 protected:
  Robustness() : server_("127.0.0.1", 0, hello(), true, limits()) { server_.start(); }
  static HttpServer::Limits limits() {
    HttpServer::Limits l;
    l.read_timeout = std::chrono::milliseconds(500);
    return l;
  }
  // Another client is answered at once.
  void expect_others_served() {
    Client other(server_.port());
    EXPECT_EQ(other.get("/").body, "hello 127.0.0.1");
  }
  HttpServer server_;
};

TEST_F(Robustness, MalformedRequestsGet400) {
  for (const auto* garbage : {"garbage\r\n\r\n", "GET\r\n\r\n", "GET / HTTP/9.9\r\n\r\n",
                              "GET / HTTP/1.1\r\nNo colon here\r\n\r\n", "\x01\x02\x03\r\n\r\n"}) {
    Client client(server_.port());
    client.send(garbage);
    const auto r = client.read_response();
    EXPECT_EQ(r.status, 400) << garbage;
    EXPECT_TRUE(client.closed_by_server()) << garbage;
  }
  expect_others_served();
}

TEST_F(Robustness, HugeHeaderGets431) {
  Client client(server_.port());
  try {
    client.send("GET / HTTP/1.1\r\nX-Big: " + std::string(1024 * 1024, 'a') + "\r\n\r\n");
    EXPECT_EQ(client.read_response().status, 431);
  } catch (const std::runtime_error&) {
    // The server may answer and close before the whole header has been sent.
  }
  expect_others_served();
}

TEST_F(Robustness, TricklingAndIdleClientsAreDroppedWhileOthersAreServed) {
  Client slow(server_.port());
  slow.send("GET / HT");
  Client idle(server_.port());
  expect_others_served();
  for (int i = 0; i < 3; ++i) {
    slow.send("T");  // a byte now and then does not keep the connection
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_TRUE(slow.closed_by_server());
  EXPECT_TRUE(idle.closed_by_server());
  expect_others_served();
}

TEST(HttpServerLoad, ThousandIdleConnectionsDoNotBlockOthers) {
#if defined(__SANITIZE_THREAD__)
  // Each connection has a thread, and the race detector makes starting a thousand of them take
  // longer than the clients wait: this load runs in the other builds.
  GTEST_SKIP() << "a thousand connection threads are too slow to start under ThreadSanitizer";
#endif
  HttpServer server("127.0.0.1", 0, hello());
  server.start();
  std::vector<std::unique_ptr<Client>> idle;
  for (int i = 0; i < 1000; ++i) idle.push_back(std::make_unique<Client>(server.port()));
  Client other(server.port());
  EXPECT_EQ(other.get("/").body, "hello 127.0.0.1");
  // The idle ones are real connections: the last of them is answered too.
  EXPECT_EQ(idle.back()->get("/").status, 200);
}

}  // namespace
}  // namespace corvane::server::testing
