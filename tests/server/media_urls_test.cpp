/*
 * Checks the functions behind the server's addresses without starting a server: building media
 * addresses, splitting request paths, reading ids, stamping the interface page and choosing
 * content types. Most tests are tables of input and expected result. Building and reading are two
 * sides of the same paths, so a negative id that MediaUrls writes has a form that parse_id
 * accepts.
 */
#include "server/media_urls.hpp"
#include "server/request_handler.hpp"
#include "server/ui_files.hpp"

#include <gtest/gtest.h>

namespace corvane::server {
namespace {

// Leaves the bit depth at its default, which the test below treats as not high resolution until it
// sets 24.
library::Track track(std::int64_t id, std::string path, std::string kind = "audio") {
  library::Track t;
  t.id = id;
  t.path = std::move(path);
  t.kind = std::move(kind);
  return t;
}

TEST(MediaUrls, Builders) {
  // Captured by reference and asked at each call, so changing it later alters the answers of the
  // same MediaUrls object.
  bool demo = false;
  const MediaUrls urls(
      8765, "TOKEN", [](const library::Track& t) { return t.bits > 16; }, [&] { return demo; });
  const auto song = track(12, "/music/Song.FLAC");
  EXPECT_EQ(urls.base_url(), "http://127.0.0.1:8765");
  EXPECT_EQ(urls.base_url("192.168.1.5"), "http://192.168.1.5:8765");
  EXPECT_EQ(urls.track_url(song), "http://127.0.0.1:8765/m/TOKEN/track/12.flac");
  EXPECT_EQ(urls.track_url(song, "10.0.0.2"), "http://10.0.0.2:8765/m/TOKEN/track/12.flac");
  // The sign of a negative id is kept, and the kind decides the extension: a sid track is offered
  // as .mp3 whatever its path says.
  EXPECT_EQ(urls.track_url(track(-3, "/x/tune.sid", "sid")),
            "http://127.0.0.1:8765/m/TOKEN/track/-3.mp3");
  EXPECT_FALSE(urls.compat_url(song));
  auto hd = song;
  hd.bits = 24;
  EXPECT_EQ(urls.compat_url(hd), "http://127.0.0.1:8765/m/TOKEN/compat/12.flac");
  // The start is cut to whole seconds, so 42.9 becomes 42, and negative values become 0. The huge
  // value is limited before it is converted, because turning a double that does not fit into an
  // integer is undefined in C++.
  EXPECT_EQ(urls.pcm_url(song, 42.9), "http://127.0.0.1:8765/m/TOKEN/pcm/12/42.wav");
  EXPECT_EQ(urls.pcm_url(song, -5), "http://127.0.0.1:8765/m/TOKEN/pcm/12/0.wav");
  EXPECT_EQ(urls.pcm_url(song, 1e300), "http://127.0.0.1:8765/m/TOKEN/pcm/12/1000000000000.wav");
  EXPECT_EQ(urls.cover_url(7), "http://127.0.0.1:8765/m/TOKEN/cover/7");

  const auto sid = track(5, "/x/tune.sid", "sid");
  // An ordinary track uses its album's cover or none. A sid track gets a cover of its own only
  // while demo is true, and then it wins over the album's.
  EXPECT_EQ(urls.track_cover_url(sid, 7), "http://127.0.0.1:8765/m/TOKEN/cover/7");
  EXPECT_FALSE(urls.track_cover_url(sid, std::nullopt));
  demo = true;
  EXPECT_EQ(urls.track_cover_url(sid, 7), "http://127.0.0.1:8765/m/TOKEN/tcover/5");
  EXPECT_EQ(urls.track_cover_url(sid, std::nullopt), "http://127.0.0.1:8765/m/TOKEN/tcover/5");
  EXPECT_EQ(urls.track_cover_url(song, 7), "http://127.0.0.1:8765/m/TOKEN/cover/7");
  EXPECT_FALSE(urls.track_cover_url(song, std::nullopt));
}

TEST(ServedExtension, ByKindThenPath) {
  EXPECT_EQ(served_extension(track(1, "/a/B.MP3")), ".mp3");
  EXPECT_EQ(served_extension(track(1, "/a/b.flac")), ".flac");
  EXPECT_EQ(served_extension(track(1, "/a/b.flac", "")), ".flac");
  EXPECT_EQ(served_extension(track(1, "/a/noext")), "");
  // For these kinds the path is not consulted, so x.mod becomes .mp3. An empty kind is treated
  // like audio and keeps the path's extension.
  for (const auto* kind : {"module", "sid", "amiga", "game", "stream", "midi"}) {
    EXPECT_EQ(served_extension(track(1, "/a/x.mod", kind)), ".mp3") << kind;
  }
}

TEST(PathSegments, DecodesThenSplitsOrKeepsAsSent) {
  using V = std::vector<std::string>;
  struct Case {
    std::string target;
    V decoded, as_sent;
  };
  // The query is cut off first, so the escaped slash in it plays no part. An escaped slash in the
  // path separates segments only when decoding is asked for. Broken escapes such as %zz stay as
  // they are, and dot segments are returned, not resolved. The zero byte needs an explicit length
  // of 3, or the expected string would end after the a.
  const Case cases[] = {
      {"/", {}, {}},
      {"", {}, {}},
      {"/ui", {"ui"}, {"ui"}},
      {"//ui///a//", {"ui", "a"}, {"ui", "a"}},
      {"/ui/a%2Fb?x=%2F", {"ui", "a", "b"}, {"ui", "a%2Fb"}},
      {"/ui/%2e%2E/x", {"ui", "..", "x"}, {"ui", "%2e%2E", "x"}},
      {"/a%20b/%zz/%4", {"a b", "%zz", "%4"}, {"a%20b", "%zz", "%4"}},
      {"/a%00b", {std::string("a\0b", 3)}, {"a%00b"}},
      {"/remote/rpc/init?x", {"remote", "rpc", "init"}, {"remote", "rpc", "init"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(path_segments(c.target, PathDecoding::percent_decoded), c.decoded) << c.target;
    EXPECT_EQ(path_segments(c.target, PathDecoding::as_sent), c.as_sent) << c.target;
  }
}

// At most twelve digits are read, leading zeros included, which keeps every value far inside 64
// bits. Only ASCII digits and one leading minus count.
TEST(ParseId, Shapes) {
  EXPECT_EQ(parse_id("12"), 12);
  EXPECT_EQ(parse_id("-12"), -12);
  EXPECT_EQ(parse_id("000000000012"), 12);
  EXPECT_EQ(parse_id("999999999999"), 999999999999);
  for (const auto* bad : {"", "-", "+1", "1-", "--1", "1234567890123", "1e3", " 1", "0x1", "١"}) {
    EXPECT_FALSE(parse_id(bad)) << bad;
  }
}

// A name is stamped if it stands in double quotes after src or href and consists of plain ASCII
// letters, digits, hyphens or underscores before .js or .css. The attribute matters, not the tag,
// so a link to x.css is stamped too, but data-src is not.
TEST(StampReferences, OnlyBareScriptAndStyleNames) {
  const std::pair<std::string, std::string> cases[] = {
      {R"(<script src="app.js"></script>)", R"(<script src="app.js?v=77"></script>)"},
      {R"(<link rel="stylesheet" href="main-2_b.css">)",
       R"(<link rel="stylesheet" href="main-2_b.css?v=77">)"},
      {R"(<script src = "app.js">)", R"(<script src = "app.js?v=77">)"},
      {R"(<script src="lib/app.js">)", R"(<script src="lib/app.js">)"},
      {R"(<script src="/app.js">)", R"(<script src="/app.js">)"},
      {R"(<script src="app.js?v=1">)", R"(<script src="app.js?v=1">)"},
      {R"(<script src="http://x/app.js">)", R"(<script src="http://x/app.js">)"},
      {R"(<script src='app.js'>)", R"(<script src='app.js'>)"},
      {R"(<img src="logo.png">)", R"(<img src="logo.png">)"},
      {R"(<div data-src="app.js">)", R"(<div data-src="app.js">)"},
      {R"(<script src="a.b.js">)", R"(<script src="a.b.js">)"},
      {R"(<script src="é.js">)", R"(<script src="é.js">)"},
      {R"(<a href="x.css"><b href="y.js">)", R"(<a href="x.css?v=77"><b href="y.js?v=77">)"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(stamp_references(in, 77), out) << in;
}

// The extension is compared without regard to case. A missing or unknown one falls back to plain
// bytes.
TEST(UiContentType, Table) {
  EXPECT_EQ(ui_content_type("index.html"), "text/html; charset=utf-8");
  EXPECT_EQ(ui_content_type("APP.JS"), "text/javascript; charset=utf-8");
  EXPECT_EQ(ui_content_type("a.webmanifest"), "application/manifest+json");
  EXPECT_EQ(ui_content_type("a.svg"), "image/svg+xml");
  EXPECT_EQ(ui_content_type("a.json"), "application/json");
  EXPECT_EQ(ui_content_type("a"), "application/octet-stream");
  EXPECT_EQ(ui_content_type("a.xyz"), "application/octet-stream");
}

}  // namespace
}  // namespace corvane::server
