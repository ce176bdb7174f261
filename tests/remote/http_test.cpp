#include "remote_fixture.hpp"

#include "remote/remote_handler.hpp"
#include "server/request_handler.hpp"

namespace corvane::remote::testing {
namespace {

// Keeps what a handler answers, for requests made as if from another address.
class Recorder final : public server::HttpResponder {
 public:
  void start(int s, const server::HttpHeaders& h, std::optional<std::uint64_t>) override {
    status = s;
    headers = h;
    started_ = true;
  }
  void start_chunked(int s, const server::HttpHeaders& h) override { start(s, h, std::nullopt); }
  void write(std::string_view bytes) override { body += bytes; }
  void finish() override {}
  void close_after() override {}
  bool started() const override { return started_; }

  int status = 0;
  server::HttpHeaders headers;
  std::string body;

 private:
  bool started_ = false;
};

TEST_F(RemoteTest, APhonePairsAndCallsLibraryFunctions) {
  start();
  {
    Client client(*remote_->port());
    const auto home = client.get("/");
    EXPECT_EQ(home.status, 302);
    EXPECT_EQ(home.header("Location"), "/ui/index.html");
    EXPECT_EQ(home.header("Content-Length"), "0");
    EXPECT_EQ(client.get("/index.html?x=1").header("Location"), "/ui/index.html");
    const auto page = client.get("/ui/index.html");
    EXPECT_EQ(page.status, 200);
    EXPECT_NE(page.body.find("<title>Corvane</title>"), std::string::npos);
  }

  const auto token = pair_device(" Pixel 8 ");
  EXPECT_EQ(token.size(), 43u);

  const auto init = rpc("init", token);
  EXPECT_EQ(init.status, 200);
  EXPECT_EQ(init.header("Content-Type"), "application/json; charset=utf-8");
  EXPECT_EQ(init.header("Cache-Control"), "no-store");
  const auto result = Json::parse(init.body);
  EXPECT_EQ(result["remote"], true);
  EXPECT_EQ(result["settings"],
            (Json{{"language", "fr"}, {"port", 8765}}));  // without the private settings

  // A cover address on the computer's loopback becomes a path the phone fetches here.
  const auto album = rpc("album", token, "[7]");
  EXPECT_NE(album.body.find("Été indien"), std::string::npos);  // UTF-8 kept as it is
  const auto cover = Json::parse(album.body)["cover"].get<std::string>();
  EXPECT_EQ(cover, "/m/" + media_->token() + "/cover/7");
  Client client(*remote_->port());
  const auto image = client.get(cover);
  EXPECT_EQ(image.status, 200);
  EXPECT_EQ(image.body, "album seven");

  // Positional arguments reach the function in order; a body that is not a list means none.
  EXPECT_EQ(Json::parse(rpc("status", token, R"([1,"deux",null])").body)["args"],
            Json::parse(R"([1,"deux",null])"));
  EXPECT_EQ(Json::parse(rpc("status", token, R"({"a":1})").body)["args"], Json::array());
  EXPECT_EQ(Json::parse(rpc("status", token, "").body)["args"], Json::array());
  EXPECT_EQ(rpc("log_event", token, R"(["clic"])").body, "null");
}

TEST_F(RemoteTest, EveryRefusalHasItsStatusAndMessage) {
  start();
  const auto token = pair_device();
  auto revoked = pair_device("Old");
  remote_->revoke(remote_->devices()[1]["id"].get<std::string>());

  struct Case {
    std::string target;
    std::vector<std::string> headers;
    std::string body;
    int status;
    std::string answer;  // the exact body
  };
  const std::string bearer = "Authorization: Bearer " + token;
  const Case cases[] = {
      {"/remote/rpc/scan",
       {bearer},
       "[]",
       200,
       R"({"error":"Fonction disponible seulement sur le PC"})"},
      {"/remote/rpc/export_backup",
       {bearer},
       "[]",
       200,
       R"({"error":"Fonction disponible seulement sur le PC"})"},
      {"/remote/rpc/_shutdown",
       {bearer},
       "[]",
       200,
       R"({"error":"Fonction disponible seulement sur le PC"})"},
      {"/remote/rpc/INIT",
       {bearer},
       "[]",
       200,
       R"({"error":"Fonction disponible seulement sur le PC"})"},
      {"/remote/rpc/init", {}, "[]", 401, R"({"error":"Appareil non jumel\u00e9"})"},
      {"/remote/rpc/init",
       {"Authorization: bearer " + token},
       "[]",
       401,
       R"({"error":"Appareil non jumel\u00e9"})"},
      {"/remote/rpc/init",
       {"Authorization: Bearer"},
       "[]",
       401,
       R"({"error":"Appareil non jumel\u00e9"})"},
      {"/remote/rpc/init",
       {"Authorization: " + token},
       "[]",
       401,
       R"({"error":"Appareil non jumel\u00e9"})"},
      {"/remote/rpc/init",
       {"Authorization: Bearer " + revoked},
       "[]",
       401,
       R"({"error":"Appareil non jumel\u00e9"})"},
      {"/remote/rpc/init", {bearer}, "[1,", 400, R"({"error":"bad request"})"},
      {"/remote/pair", {}, "{code", 400, R"({"error":"bad request"})"},
      {"/remote/rpc/log_event", {bearer}, "[1, 2]", 400, R"({"error":"bad arguments"})"},
      {"/remote/pair",
       {},
       R"({"code":"x"})",
       403,
       R"({"error":"Code incorrect ou expir\u00e9 : demandez un nouveau code sur le PC"})"},
      {"/remote/pair", {}, R"(["123456"])", 404, R"({"error":"not found"})"},
      {"/remote/pair", {}, "", 404, R"({"error":"not found"})"},
      {"/remote/rpc", {bearer}, "[]", 404, R"({"error":"not found"})"},
      {"/remote/rpc/init/x", {bearer}, "[]", 404, R"({"error":"not found"})"},
      {"/remote/other", {}, "{}", 404, R"({"error":"not found"})"},
      {"/", {}, "{}", 404, R"({"error":"not found"})"},
  };
  for (const auto& c : cases) {
    const auto r = post(c.target, c.body, c.headers);
    EXPECT_EQ(r.status, c.status) << c.target << " " << c.body;
    EXPECT_EQ(r.body, c.answer) << c.target << " " << c.body;
    EXPECT_EQ(r.header("Content-Type"), "application/json; charset=utf-8");
    EXPECT_EQ(r.header("Cache-Control"), "no-store");
  }
  // Extra blanks around the token are forgiven; the query is not part of the path.
  EXPECT_EQ(
      post("/remote/rpc/status?x=1", "[]", {"Authorization: Bearer   " + token + "  "}).status,
      200);
  // Only the allowed functions ever reached the bridge.
  for (const auto& name : bridge_->calls()) EXPECT_NE(name, "scan");
}

TEST_F(RemoteTest, ABodyOverOneMegabyteIsRefusedBeforeItIsRead) {
  start();
  Client client(*remote_->port());
  // Only the headers are sent: the answer must come without the body.
  client.send("POST /remote/pair HTTP/1.1\r\nHost: x\r\nContent-Length: 2097152\r\n\r\n");
  const auto r = client.read_response();
  EXPECT_EQ(r.status, 413);
  EXPECT_EQ(r.body, R"({"error":"too large"})");
  EXPECT_EQ(r.header("Content-Type"), "application/json; charset=utf-8");

  // The largest allowed body is read and judged.
  const auto near = post("/remote/pair", std::string(MAX_BODY, ' '));
  EXPECT_EQ(near.status, 400);
  Client other(*remote_->port());
  other.send("POST /remote/pair HTTP/1.1\r\nHost: x\r\nContent-Length: 1048577\r\n\r\n");
  EXPECT_EQ(other.read_response().status, 413);
  Client bad(*remote_->port());
  bad.send("POST /remote/pair HTTP/1.1\r\nHost: x\r\nContent-Length: -5\r\n\r\n");
  EXPECT_EQ(bad.read_response().status, 400);
}

TEST_F(RemoteTest, ClientsOutsideTheLocalNetworkAreRefused) {
  const RemoteHandler handler(*remote_, *media_);
  const auto token = *remote_->pair(remote_->new_code()["code"].get<std::string>(), "A");
  const auto ask = [&](std::string method, std::string target, std::string peer) {
    server::HttpRequest request;
    request.method = std::move(method);
    request.target = std::move(target);
    request.peer = std::move(peer);
    request.headers = {{"Authorization", "Bearer " + token}};
    request.body = "[]";
    Recorder recorder;
    handler.handle(request, recorder);
    return recorder;
  };
  const auto outside = ask("POST", "/remote/rpc/init", "8.8.8.8");
  EXPECT_EQ(outside.status, 403);
  EXPECT_EQ(outside.body, R"({"error":"forbidden"})");
  EXPECT_EQ(ask("GET", "/", "8.8.8.8").status, 403);
  EXPECT_EQ(ask("GET", "/ui/index.html", "8.8.8.8").status, 403);
  // Inside it, the interface pages are public here (the media server keeps them to itself).
  EXPECT_EQ(ask("POST", "/remote/rpc/init", "::ffff:192.168.1.20").status, 200);
  EXPECT_EQ(ask("GET", "/ui/index.html", "192.168.1.20").status, 200);
  EXPECT_EQ(ask("GET", "/", "100.100.1.2").status, 302);
  Recorder media_answer;
  server::HttpRequest page{"GET", "/ui/index.html", "192.168.1.20", {}, ""};
  server::RequestHandler(*media_, false).handle(page, media_answer);
  EXPECT_EQ(media_answer.status, 403);

  // A body too large from outside is still only "forbidden".
  Recorder refused;
  RemoteHandler::refuse(413, "8.8.8.8", refused);
  EXPECT_EQ(refused.status, 403);
  EXPECT_EQ(refused.body, R"({"error":"forbidden"})");
}

TEST(RemoteText, BodyAuthorizationAndPathParsing) {
  EXPECT_EQ(parse_body(""), Json(nullptr));
  EXPECT_EQ(parse_body("[1]"), Json::parse("[1]"));
  EXPECT_EQ(parse_body(" 5 "), Json(5));
  EXPECT_FALSE(parse_body("[1] x"));
  EXPECT_FALSE(parse_body("\"\xff\""));

  struct Auth {
    std::optional<std::string> value;
    std::optional<std::string> token;
  };
  const Auth auths[] = {{std::nullopt, std::nullopt},
                        {"Bearer abc", "abc"},
                        {"Bearer  abc \t", "abc"},
                        {"bearer abc", std::nullopt},
                        {"BEARER abc", std::nullopt},
                        {"Bearer", std::nullopt},
                        {"Bearer ", ""},
                        {"Basic abc", std::nullopt}};
  for (const auto& a : auths) EXPECT_EQ(bearer_token(a.value), a.token) << a.value.value_or("-");

  // The POST routes take the path as sent.
  using V = std::vector<std::string>;
  using server::path_segments;
  constexpr auto AS_SENT = server::PathDecoding::as_sent;
  EXPECT_EQ(path_segments("/remote/rpc/init", AS_SENT), (V{"remote", "rpc", "init"}));
  EXPECT_EQ(path_segments("//remote///rpc/init/?q=/x", AS_SENT), (V{"remote", "rpc", "init"}));
  EXPECT_EQ(path_segments("/remote/rpc/%69nit", AS_SENT), (V{"remote", "rpc", "%69nit"}));
  EXPECT_EQ(path_segments("", AS_SENT), V{});
  EXPECT_EQ(path_segments("?/a", AS_SENT), V{});
}

}  // namespace
}  // namespace corvane::remote::testing
