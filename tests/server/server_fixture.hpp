#pragma once
// A media server over a real library in a temporary folder, listening on loopback, with a fake
// cover service; and a way to reach its handler as if from another address.

#include "fixtures/temp_dir.hpp"
#include "http_client.hpp"
#include "library/library.hpp"
#include "server/http_server.hpp"
#include "server/media_server.hpp"
#include "server/request_handler.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <vector>

namespace corvane::server::testing {

namespace fs = std::filesystem;

using fixtures::TempDir;

inline void write_file(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

// Bytes whose every position can be told apart: byte i is (i * 7 + i / 256) % 256.
inline std::string pattern(std::size_t size) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 7 + i / 256) % 256);
  return bytes;
}

class ServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    library_ = std::make_unique<library::Library>(dir_ / "library.db");
    web_ = dir_ / "web";
    fs::create_directories(web_);
    MediaServer::Options options;
    options.web = web_;
    options.address = "127.0.0.1";
    options.limits = limits();
    options.covers.album = [this](std::int64_t id, double wait) -> std::optional<CoverImage> {
      waits_.push_back(wait);
      if (id == 7) return CoverImage{"album seven", "image/png"};
      return std::nullopt;
    };
    options.covers.track = [this](std::int64_t id, double wait) -> std::optional<CoverImage> {
      waits_.push_back(wait);
      if (id == 12) return CoverImage{"track twelve", "image/jpeg"};
      return std::nullopt;
    };
    options.covers.demo_covers = [this] { return demo_covers_.load(); };
    server_ = std::make_unique<MediaServer>(*library_, 0, std::move(options));
    server_->start();
  }

  virtual HttpServer::Limits limits() const { return {}; }

  // Stores a track row and returns its id; `id` 0 lets the database choose.
  std::int64_t add_track(const fs::path& path, const std::string& kind = "audio",
                         std::int64_t id = 0, int sample_rate = 44100, int bits = 16) {
    const auto u8 = path.u8string();
    const auto rows = library_->_query(
        "INSERT INTO tracks (id, path, mtime, title, artist, album_artist, album, album_key, "
        "added_at, kind, sample_rate, bits) VALUES (?, ?, 1, 't', 'a', 'a', 'b', 'a\x1f"
        "b', 1, ?, ?, ?) RETURNING id",
        {id > 0 ? library::Value(static_cast<long long>(id)) : library::Value(),
         library::Value(std::string(u8.begin(), u8.end())), library::Value(kind),
         library::Value(sample_rate), library::Value(bits)});
    return rows.at(0)["id"].as_int();
  }

  std::string media(const std::string& kind, const std::string& name) const {
    return "/m/" + server_->token() + "/" + kind + "/" + name;
  }
  int port() const { return server_->port(); }

  TempDir dir_;
  fs::path web_;
  std::unique_ptr<library::Library> library_;
  std::unique_ptr<MediaServer> server_;
  std::vector<double> waits_;  // written by connection threads, read after the answer
  std::atomic<bool> demo_covers_{false};
};

// The server's request handler behind a loopback listener that makes every request look as if it
// came from `peer`: the address test goes through the real handler without a foreign socket.
class PeerProxy {
 public:
  PeerProxy(MediaServer& server, bool ui_public, std::string peer)
      : handler_(server, ui_public),
        peer_(std::move(peer)),
        http_("127.0.0.1", 0, [this](const HttpRequest& request, HttpResponder& responder) {
          auto copy = request;
          copy.peer = peer_;
          handler_.handle(copy, responder);
        }) {
    http_.start();
  }
  int port() const { return http_.port(); }

 private:
  RequestHandler handler_;
  std::string peer_;
  HttpServer http_;
};

}  // namespace corvane::server::testing
