// The media server's request routing on arbitrary requests. The input is
//   <peer byte> <method byte> <target> "\n" <Range value>
// where the peer byte picks a client address (loopback most often, so that the routes are
// reached), the method byte GET or HEAD, and every "{T}" in the target becomes the media token.
// The server answers from a small library with one playable file, a retro track and interface
// files; the fake responder checks that every answer is well formed.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "library/library.hpp"
#include "server/http_exchange.hpp"
#include "server/media_server.hpp"

namespace {

namespace fs = std::filesystem;
using namespace corvane;

constexpr const char* PEERS[] = {"127.0.0.1", "127.0.0.1",        "::1",     "192.168.1.2",
                                 "8.8.8.8",   "::ffff:127.0.0.1", "fe80::1", "x"};

class CheckingResponder final : public server::HttpResponder {
 public:
  explicit CheckingResponder(bool head) : head_(head) {}
  void start(int status, const server::HttpHeaders&, std::optional<std::uint64_t> length) override {
    if (started_ || status < 100 || status > 599) std::abort();
    started_ = true;
    length_ = length;
  }
  void start_chunked(int, const server::HttpHeaders&) override {
    if (started_) std::abort();
    started_ = true;
    chunked_ = true;
  }
  void write(std::string_view bytes) override {
    if (!started_ || head_) std::abort();
    sent_ += bytes.size();
    if (length_ && sent_ > *length_) std::abort();
  }
  void finish() override {
    if (!chunked_) std::abort();
  }
  void close_after() override {}
  bool started() const override { return started_; }

 private:
  bool head_;
  bool started_ = false;
  bool chunked_ = false;
  std::optional<std::uint64_t> length_;
  std::uint64_t sent_ = 0;
};

struct World {
  World() {
    dir = fs::temp_directory_path() / "corvane-fuzz-router";
    fs::remove_all(dir);
    fs::create_directories(dir / "web" / "lib");
    std::ofstream(dir / "web" / "index.html") << R"(<script src="app.js"></script>)";
    std::ofstream(dir / "web" / "app.js") << "x";
    std::ofstream(dir / "web" / "lib" / "a.css") << "y";
    std::ofstream(dir / "secret.txt") << "secret";
    std::ofstream(dir / "song.mp3") << std::string(3000, 'a');
    library = std::make_unique<library::Library>(dir / "library.db");
    const auto path = (dir / "song.mp3").string();
    for (const auto& [id, kind] : {std::pair{1, "audio"}, std::pair{2, "module"}}) {
      library->_query(
          "INSERT INTO tracks (id, path, mtime, title, artist, album_artist, album, album_key, "
          "added_at, kind) VALUES (?, ?, 1, 't', 'a', 'a', 'b', 'ab', 1, ?)",
          {id, path + (id == 2 ? ".mod" : ""), kind});
    }
    server::MediaServer::Options options;
    options.web = dir / "web";
    options.address = "127.0.0.1";
    options.covers.album = [](std::int64_t id, double) -> std::optional<library::CoverImage> {
      if (id == 1) return library::CoverImage{"img", "image/png"};
      return std::nullopt;
    };
    media = std::make_unique<server::MediaServer>(*library, 0, std::move(options));
    media->set_focus_key("key");
    media->set_on_focus([] {});
    handler = std::make_unique<server::RequestHandler>(*media, false);
  }
  fs::path dir;
  std::unique_ptr<library::Library> library;
  std::unique_ptr<server::MediaServer> media;
  std::unique_ptr<server::RequestHandler> handler;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static World world;
  if (size < 2) return 0;
  server::HttpRequest request;
  request.peer = PEERS[data[0] % std::size(PEERS)];
  request.method = data[1] % 2 ? "HEAD" : "GET";
  std::string_view rest(reinterpret_cast<const char*>(data + 2), size - 2);
  const auto newline = rest.find('\n');
  std::string target(rest.substr(0, newline));
  for (std::size_t at; (at = target.find("{T}")) != std::string::npos;) {
    target.replace(at, 3, world.media->token());
  }
  request.target = target;
  if (newline != std::string_view::npos) {
    request.headers.emplace_back("Range", std::string(rest.substr(newline + 1)));
  }
  CheckingResponder responder(request.is_head());
  world.handler->handle(request, responder);
  if (!responder.started()) std::abort();  // every request gets an answer
  return 0;
}
