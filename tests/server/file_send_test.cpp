// Files sent straight from the file to the socket: exact bytes for whole files and ranges on one
// connection, and the ways a send ends early (the file shrinks, the client goes or stops reading).

#include "audio_files.hpp"
#include "http_client.hpp"
#include "server/file_source.hpp"
#include "server/http_server.hpp"
#include "server/request_handler.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <random>
#include <string>
#include <thread>

namespace corvane::server::testing {
namespace {

namespace fs = std::filesystem;

class FileSend : public AudioFilesTest {
 protected:
  // A file of random bytes, larger than what a loopback socket holds when the file is big.
  std::string make_file(std::size_t size) {
    std::mt19937 random(11);
    std::string data(size, '\0');
    for (auto& c : data) c = static_cast<char>(random());
    std::ofstream(file("song.mp3"), std::ios::binary) << data;
    return data;
  }

  std::unique_ptr<HttpServer> serve(HttpServer::Limits limits = {}) {
    auto server = std::make_unique<HttpServer>(
        "127.0.0.1", 0,
        [path = file("song.mp3")](const HttpRequest& request, HttpResponder& responder) {
          FileSource source(path);
          send_source(request, responder, source);
        },
        true, limits);
    server->start();
    return server;
  }

  // Waits for the server to let go of every connection (its threads have left the handler).
  static void wait_for_no_connection(const HttpServer& server) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (server.connections() > 0 && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_EQ(server.connections(), 0u);
  }
};

TEST_F(FileSend, WholeFileAndRangesArriveExactOnOneConnection) {
  const std::size_t size = 3 * 1024 * 1024 + 77;
  const auto data = make_file(size);
  auto server = serve();
  Client client(server->port());

  const auto whole = client.get("/song.mp3");
  EXPECT_EQ(whole.status, 200);
  EXPECT_EQ(whole.header("Content-Type"), "audio/mpeg");
  EXPECT_EQ(whole.header("Content-Length"), std::to_string(size));
  EXPECT_TRUE(whole.body == data);

  struct Case {
    std::string range;
    std::size_t first, last;
  };
  const Case cases[] = {{"bytes=0-0", 0, 0},
                        {"bytes=65535-65536", 65535, 65536},
                        {"bytes=1000-", 1000, size - 1},
                        {"bytes=-70000", size - 70000, size - 1},
                        {"bytes=1048577-2097153", 1048577, 2097153}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.range);
    const auto part = client.get("/song.mp3", {"Range: " + c.range});
    EXPECT_EQ(part.status, 206);
    EXPECT_EQ(part.header("Content-Range"), "bytes " + std::to_string(c.first) + "-" +
                                                std::to_string(c.last) + "/" +
                                                std::to_string(size));
    EXPECT_TRUE(part.body == data.substr(c.first, c.last - c.first + 1));
  }
  // HEAD: the headers alone, so that the next answer follows directly on the connection.
  const auto head = client.head("/song.mp3", {"Range: bytes=5-9"});
  EXPECT_EQ(head.status, 206);
  EXPECT_EQ(head.header("Content-Length"), "5");
  EXPECT_EQ(client.get("/song.mp3", {"Range: bytes=5-9"}).body, data.substr(5, 5));
}

TEST_F(FileSend, FileThatShrinksWhileSentEndsTheAnswerShortAndCloses) {
  const std::size_t size = 24 * 1024 * 1024;
  const auto data = make_file(size);
  auto server = serve();
  Client client(server->port());
  client.send("GET /song.mp3 HTTP/1.1\r\nHost: x\r\n\r\n");
  const auto first = client.read_exact(1);  // the answer has begun
  fs::resize_file(file("song.mp3"), 2 * 1024 * 1024);

  const auto text = first + client.read_to_end();  // ends because the server closes
  const auto body_start = text.find("\r\n\r\n") + 4;
  ASSERT_NE(text.find("Content-Length: " + std::to_string(size) + "\r\n"), std::string::npos);
  const auto body = text.substr(body_start);
  EXPECT_LT(body.size(), size);
  EXPECT_TRUE(body == data.substr(0, body.size()));

  // The next client gets the file as it is now.
  Client next(server->port());
  EXPECT_TRUE(next.get("/song.mp3").body == data.substr(0, 2 * 1024 * 1024));
}

TEST_F(FileSend, ClientThatGoesOrStopsReadingEndsOnlyItsOwnAnswer) {
  const std::size_t size = 24 * 1024 * 1024;
  const auto data = make_file(size);
  HttpServer::Limits limits;
  limits.write_timeout = std::chrono::milliseconds(300);
  auto server = serve(limits);

  // Goes with most of the answer unread, after closing its side or not: the send fails (a broken
  // pipe or a reset) without harming the process.
  for (const bool half_closed_first : {true, false}) {
    Client gone(server->port());
    gone.send("GET /song.mp3 HTTP/1.1\r\nHost: x\r\n\r\n");
    if (half_closed_first) gone.close_write();
    gone.read_exact(1);
  }
  wait_for_no_connection(*server);

  // Stops reading: the answer is cut after the write time limit.
  Client stalled(server->port());
  stalled.send("GET /song.mp3 HTTP/1.1\r\nHost: x\r\n\r\n");
  stalled.read_exact(1);
  wait_for_no_connection(*server);
  const auto rest = stalled.read_to_end();
  EXPECT_LT(rest.size(), size);

  // The server still answers. A part small enough for the sockets' buffers: a whole 24 MiB answer
  // would need this client never to pause for the short write time limit.
  Client next(server->port());
  const auto part = next.get("/song.mp3", {"Range: bytes=0-1048575"});
  EXPECT_EQ(part.status, 206);
  EXPECT_TRUE(part.body == data.substr(0, 1048576));
}

}  // namespace
}  // namespace corvane::server::testing
