// The remote server's POST handling on arbitrary requests. The input is
//   <peer byte> <method byte> <target> "\n" <Authorization value> "\n" <body>
// where the peer byte picks a client address (loopback most often, so that the routes are
// reached), the method byte POST most often, and every "{T}" in the Authorization value becomes
// the token of a paired device. A stand-in bridge answers the calls; the checking responder
// aborts on any answer that is not well formed or not JSON.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "library/library.hpp"
#include "platform/script_bridge.hpp"
#include "server/request_handler.hpp"
#include "remote/remote_access.hpp"
#include "remote/remote_handler.hpp"
#include "server/http_exchange.hpp"
#include "server/media_server.hpp"
#include "util/config.hpp"

namespace {

namespace fs = std::filesystem;
using namespace corvane;
using Json = nlohmann::json;

constexpr const char* PEERS[] = {"127.0.0.1", "127.0.0.1",       "::1",     "192.168.1.2",
                                 "8.8.8.8",   "::ffff:10.0.0.1", "fe80::1", ""};
constexpr const char* METHODS[] = {"POST", "POST", "POST", "GET", "HEAD", "PUT"};

class Bridge final : public platform::ScriptBridge {
 public:
  explicit Bridge(server::MediaServer& media) : media_(media) {}
  std::vector<std::string> function_names() const override {
    return {"init", "album", "log_event"};
  }
  std::vector<std::string> phone_function_names() const override { return function_names(); }
  platform::PhoneAccess phone_access(const std::string& name) const override {
    return name == "log_event" ? platform::PhoneAccess::light : platform::PhoneAccess::heavy;
  }
  Json call(const std::string& name, const Json& args) override {
    if (name == "log_event" && !(args.size() == 1 && args[0].is_string()))
      throw std::invalid_argument("bad arguments");
    if (name == "init") return Json{{"settings", {{"music_folders", args}}}};
    return Json{{"cover", media_.cover_url(1)}, {"args", args}};
  }

 private:
  server::MediaServer& media_;
};

class CheckingResponder final : public server::HttpResponder {
 public:
  explicit CheckingResponder(bool head) : head_(head) {}
  void start(int status, const server::HttpHeaders&, std::optional<std::uint64_t> length) override {
    if (started_ || status < 100 || status > 599) std::abort();
    started_ = true;
    status_ = status;
    length_ = length;
  }
  void start_chunked(int, const server::HttpHeaders&) override {
    if (started_) std::abort();
    started_ = true;
  }
  void write(std::string_view bytes) override {
    if (!started_ || head_) std::abort();
    body_ += bytes;
    if (length_ && body_.size() > *length_) std::abort();
  }
  void finish() override {}
  void close_after() override {}
  bool started() const override { return started_; }

  // Every answer to a POST is JSON of exactly its announced length.
  void check_post() const {
    if (!started_ || !length_ || body_.size() != *length_) std::abort();
    if (!Json::accept(body_)) std::abort();
  }

 private:
  bool head_;
  bool started_ = false;
  int status_ = 0;
  std::optional<std::uint64_t> length_;
  std::string body_;
};

struct World {
  World() {
    dir = fs::temp_directory_path() / "corvane-fuzz-remote";
    fs::remove_all(dir);
    fs::create_directories(dir / "web");
    library = std::make_unique<library::Library>(dir / "library.db");
    server::MediaServer::Options options;
    options.web = dir / "web";
    options.address = "127.0.0.1";
    media = std::make_unique<server::MediaServer>(*library, 0, std::move(options));
    config = std::make_unique<Config>(dir / "config.json");
    bridge = std::make_unique<Bridge>(*media);
    remote = std::make_unique<remote::RemoteAccess>(*config, *bridge, *media);
    token = *remote->pair(remote->new_code()["code"].get<std::string>(), "fuzz");
    handler = std::make_unique<remote::RemoteHandler>(*remote, *media);
  }
  fs::path dir;
  std::unique_ptr<library::Library> library;
  std::unique_ptr<server::MediaServer> media;
  std::unique_ptr<Config> config;
  std::unique_ptr<Bridge> bridge;
  std::unique_ptr<remote::RemoteAccess> remote;
  std::string token;
  std::unique_ptr<remote::RemoteHandler> handler;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static World world;
  if (size < 2) return 0;
  server::HttpRequest request;
  request.peer = PEERS[data[0] % std::size(PEERS)];
  request.method = METHODS[data[1] % std::size(METHODS)];
  std::string_view rest(reinterpret_cast<const char*>(data + 2), size - 2);
  const auto first = rest.find('\n');
  request.target = std::string(rest.substr(0, first));
  if (first != std::string_view::npos) {
    rest.remove_prefix(first + 1);
    const auto second = rest.find('\n');
    std::string authorization(rest.substr(0, second));
    for (std::size_t at; (at = authorization.find("{T}")) != std::string::npos;) {
      authorization.replace(at, 3, world.token);
    }
    request.headers.emplace_back("Authorization", authorization);
    if (second != std::string_view::npos) request.body = std::string(rest.substr(second + 1));
  }

  // The pieces on their own never throw.
  (void)server::path_segments(request.target, server::PathDecoding::as_sent);
  (void)remote::bearer_token(request.header("Authorization"));
  (void)remote::parse_body(request.body);

  CheckingResponder responder(request.is_head());
  world.handler->handle(request, responder);
  if (!responder.started()) std::abort();  // every request gets an answer
  if (request.method == "POST") responder.check_post();
  return 0;
}
