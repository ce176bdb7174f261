/*
 * Sends HTTP requests over real connections to a running media server and checks status, headers
 * and body of what comes back. A test usually writes files, enters tracks in the library, and then
 * builds the request path from the server's token and a track id. One Client keeps its connection
 * open between requests, so a run of requests also checks framing: a stray or missing byte in one
 * answer would spoil the next. PeerProxy stands between client and server where a test needs the
 * request to seem to come from another address.
 */
#include "server_fixture.hpp"

#include "platform/sound_file.hpp"
#include "server/ui_files.hpp"

#include <gmock/gmock.h>

#include <algorithm>
#include <mutex>
#include <set>

namespace corvane::server::testing {
namespace {

using ::testing::Contains;

// With 1000 bytes the last valid position is 999. A suffix range counts back from the end, so -200
// starts at 1000 - 200 = 800, and -5000 is cut to the whole file. An end past the file is cut to
// 999, but a start at 1000 has nothing to send and gives 416. A list of ranges is refused as a
// whole, not answered in parts.
TEST_F(ServerTest, TrackRangesFollowTheRules) {
  const auto bytes = pattern(1000);
  write_file(dir_ / "music" / "song.mp3", bytes);
  const auto id = add_track(dir_ / "music" / "song.mp3");
  const auto url = media("track", std::to_string(id) + ".mp3");

  struct Case {
    std::string range;  // empty: no header
    int status;
    std::string content_range;
    // Position and size of the expected body within the file. Both are 0 for the refused ranges,
    // which makes the expected body empty.
    std::size_t first;
    std::size_t length;
  };
  const Case cases[] = {
      {"", 200, "", 0, 1000},
      {"bytes=0-", 206, "bytes 0-999/1000", 0, 1000},
      {"bytes=-200", 206, "bytes 800-999/1000", 800, 200},
      {"bytes=-5000", 206, "bytes 0-999/1000", 0, 1000},
      {"bytes=500-99999", 206, "bytes 500-999/1000", 500, 500},
      {"bytes=10-19", 206, "bytes 10-19/1000", 10, 10},
      {"bytes=1000-", 416, "bytes */1000", 0, 0},
      {"bytes=5-2", 416, "bytes */1000", 0, 0},
      {"bytes=-0", 416, "bytes */1000", 0, 0},
      {"bytes=-", 416, "bytes */1000", 0, 0},
      {"bytes=0-1,5-6", 416, "bytes */1000", 0, 0},
  };
  Client client(port());  // all on one persistent connection
  for (const auto& c : cases) {
    SCOPED_TRACE(c.range);
    std::vector<std::string> headers;
    if (!c.range.empty()) headers.push_back("Range: " + c.range);
    const auto r = client.get(url, headers);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.header("Content-Range").value_or(""), c.content_range);
    // This holds for the 416 answers too: they must announce length 0, or the client could not
    // tell where the next answer on the shared connection starts.
    EXPECT_EQ(r.header("Content-Length"), std::to_string(c.length));
    EXPECT_EQ(r.body, bytes.substr(c.first, c.length));
    // A refusal must not be stored, since the same address can succeed with another range. File
    // answers carry no cache rule at all.
    if (c.status == 416) {
      EXPECT_EQ(r.header("Cache-Control"), "no-store");
    } else {
      EXPECT_EQ(r.header("Content-Type"), "audio/mpeg");
      EXPECT_EQ(r.header("Accept-Ranges"), "bytes");
      EXPECT_FALSE(r.header("Cache-Control"));
    }
  }
}

// An empty file has no last byte, so even a range from 0 to the end cannot be met and the total
// after the slash is 0. A plain GET still succeeds with an empty body.
TEST_F(ServerTest, EmptyFileHasNoSatisfiableRange) {
  write_file(dir_ / "empty.flac", "");
  const auto url = media("track", std::to_string(add_track(dir_ / "empty.flac")));
  Client client(port());
  const auto whole = client.get(url);
  EXPECT_EQ(whole.status, 200);
  EXPECT_EQ(whole.header("Content-Length"), "0");
  EXPECT_EQ(whole.header("Content-Type"), "audio/flac");
  for (const auto* range : {"bytes=0-", "bytes=-1", "bytes=0-0"}) {
    const auto r = client.get(url, {std::string("Range: ") + range});
    EXPECT_EQ(r.status, 416) << range;
    EXPECT_EQ(r.header("Content-Range"), "bytes */0");
  }
}

TEST_F(ServerTest, TrackNamesAndIds) {
  write_file(dir_ / "a.mp3", "abc");
  // The third argument fixes the track's id at 12, so that the names below can be written out.
  // Where other tests pass 0, they use the id that add_track returns.
  add_track(dir_ / "a.mp3", "audio", 12);
  Client client(port());
  // Only the number picks the track. The extension is dropped without comparing it to the file, so
  // 12.wav still yields the mp3's bytes, and a leading zero does no harm.
  for (const auto* name : {"12", "12.mp3", "12.wav", "012"}) {
    const auto r = client.get(media("track", name));
    EXPECT_EQ(r.status, 200) << name;
    EXPECT_EQ(r.body, "abc") << name;
  }
  // Two reasons lead to the same 404. 13 and -12 are well-formed ids that no track has, while
  // names such as 12.a.b, +12 or the one with thirteen digits fail on their shape. 12%00 decodes
  // to 12 followed by a zero byte and must not be cut down to 12.
  for (const auto* name : {"12.a.b", "x.mp3", "1x2", "+12", "--12", "-", "1234567890123", ".mp3",
                           "12%00", "13", "-12", "0"}) {
    EXPECT_EQ(client.get(media("track", name)).status, 404) << name;
  }
  // Other kinds of route and malformed shapes.
  for (const auto& target :
       {media("tracks", "12"), media("track", "12") + "/x", "/m/" + server_->token() + "/track",
        std::string("/m"), std::string("/"), std::string("/favicon.ico")}) {
    EXPECT_EQ(client.get(target).status, 404) << target;
  }
}

TEST_F(ServerTest, TokenMustMatchExactly) {
  write_file(dir_ / "a.mp3", "abc");
  const auto id = std::to_string(add_track(dir_ / "a.mp3"));
  const auto& token = server_->token();
  // ASSERT rather than EXPECT, because the lines below index into the token and cut it at 21. The
  // allowed alphabet needs no escaping in a path, so the token can be joined into addresses as it
  // is.
  ASSERT_EQ(token.size(), 22u);
  EXPECT_EQ(
      token.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
      std::string::npos);
  Client client(port());
  std::string changed = token;
  // Picks a replacement that surely differs from the character already there; a fixed letter would
  // sometimes leave the token unchanged and the test would fail by chance.
  changed[5] = changed[5] == 'A' ? 'B' : 'A';
  // Covers an empty token, one character too few, one too many, the right token twice, one wrong
  // character, and a wrong token of the right length. Prefix or partial matches must not pass.
  for (const auto& other : {std::string(), token.substr(0, 21), token + "A", token + token, changed,
                            std::string(22, 'A')}) {
    EXPECT_EQ(client.get("/m/" + other + "/track/" + id).status, 404) << other;
  }
  EXPECT_EQ(client.get("/m/" + token + "/track/" + id).status, 200);
}

// The second server shares the library but is never started, so its token must exist from
// construction on. Asking the first server with it gives 404, although the track is known to both.
TEST_F(ServerTest, TokenIsNewForEveryServer) {
  MediaServer::Options options;
  options.address = "127.0.0.1";
  MediaServer other(*library_, 0, std::move(options));
  EXPECT_NE(other.token(), server_->token());
  write_file(dir_ / "a.mp3", "abc");
  const auto id = std::to_string(add_track(dir_ / "a.mp3"));
  Client client(port());
  EXPECT_EQ(client.get("/m/" + other.token() + "/track/" + id).status, 404);
}

TEST_F(ServerTest, FailuresOfTheSource) {
  // Adds the library entry without writing a file. The library accepts this, so the missing file
  // is noticed only when the track is requested.
  const auto missing = add_track(dir_ / "gone.mp3");
  const auto module = add_track(dir_ / "tune.mod", "module");
  // The file exists, so the 415 below comes from the track's kind and not from a missing file. The
  // .mp3 and .flac endings in the requests do not change that.
  write_file(dir_ / "tune.mod", "M.K.");
  Client client(port());
  EXPECT_EQ(client.get(media("track", std::to_string(missing) + ".mp3")).status, 404);
  EXPECT_EQ(client.get(media("track", "999")).status, 404);
  const auto retro = client.get(media("track", std::to_string(module) + ".mp3"));
  EXPECT_EQ(retro.status, 415);
  EXPECT_EQ(retro.header("Content-Length"), "0");
  EXPECT_EQ(retro.header("Cache-Control"), "no-store");
  EXPECT_EQ(client.get(media("compat", std::to_string(module) + ".flac")).status, 415);
  // A folder under a track's path is no file.
  fs::create_directories(dir_ / "folder.mp3");
  EXPECT_EQ(client.get(media("track", std::to_string(add_track(dir_ / "folder.mp3")))).status, 404);
}

// At 96 kHz and 24 bits this track is one that compat addresses are made for. With no conversion
// service the route falls back to the file itself. The content is only a marker and not real FLAC,
// so an exact match also shows that nothing tried to decode it.
TEST_F(ServerTest, CompatServesTheFileWithoutAConversionService) {
  write_file(dir_ / "hd.flac", "fLaC-hd");
  const auto id = add_track(dir_ / "hd.flac", "audio", 0, 96000, 24);
  Client client(port());
  const auto r = client.get(media("compat", std::to_string(id) + ".flac"));
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "fLaC-hd");
}

TEST_F(ServerTest, CoverRoutes) {
  Client client(port());
  const auto album = client.get(media("cover", "7"));
  EXPECT_EQ(album.status, 200);
  EXPECT_EQ(album.body, "album seven");
  EXPECT_EQ(album.header("Content-Type"), "image/png");
  EXPECT_EQ(album.header("Cache-Control"), "max-age=86400");
  EXPECT_EQ(client.get(media("cover", "7.jpg")).body, "album seven");

  const auto track = client.get(media("tcover", "12.jpg"));
  EXPECT_EQ(track.status, 200);
  EXPECT_EQ(track.body, "track twelve");
  EXPECT_EQ(track.header("Content-Type"), "image/jpeg");
  EXPECT_EQ(track.header("Cache-Control"), "max-age=3600");

  EXPECT_EQ(client.get(media("cover", "8")).status, 404);
  EXPECT_EQ(client.get(media("tcover", "13")).status, 404);
  EXPECT_EQ(client.get(media("cover", "x")).status, 404);
  // Five requests got as far as the cover service: covers 7, 7.jpg and 8, and track covers 12.jpg
  // and 13. Unknown ids count, because only the service can tell that they have no picture. Each
  // lookup must pass on the same time limit.
  EXPECT_THAT(waits_, ::testing::Each(MediaServer::COVER_WAIT));
  EXPECT_EQ(waits_.size(), 5u);  // the malformed id never reached the service
}

// The route needs both a key and an action; with either one lacking it answers 404, just like an
// unknown path. Checking the counter right after each answer relies on the action having run
// before the answer is sent.
TEST_F(ServerTest, FocusRoute) {
  int raised = 0;
  Client client(port());
  EXPECT_EQ(client.get("/app/focus/secret").status, 404);  // no key yet
  server_->set_focus_key("secret");
  EXPECT_EQ(client.get("/app/focus/secret").status, 404);  // no action yet
  server_->set_on_focus([&] { ++raised; });
  const auto r = client.get("/app/focus/secret");
  EXPECT_EQ(r.status, 204);
  // HTTP does not allow Content-Length on a 204. The client must know from the status alone that
  // no body follows.
  EXPECT_FALSE(r.header("Content-Length"));
  EXPECT_EQ(raised, 1);
  // The key is compared exactly: another case, an additional path segment and a shortened key all
  // fail, and the counter shows that none of them ran the action.
  EXPECT_EQ(client.get("/app/focus/secreT").status, 404);
  EXPECT_EQ(client.get("/app/focus/secret/x").status, 404);
  EXPECT_EQ(client.get("/app/focus/secre").status, 404);
  EXPECT_EQ(raised, 1);
  // The connection is still usable after the bodiless answer.
  EXPECT_EQ(client.get("/app/focus/secret").status, 204);
  EXPECT_EQ(raised, 2);

  // A client on the local network gets 404 even with the right key, although such an address may
  // fetch tracks. Only requests from the machine itself reach the action.
  PeerProxy lan(*server_, false, "192.168.1.20");
  Client from_lan(lan.port());
  EXPECT_EQ(from_lan.get("/app/focus/secret").status, 404);
  EXPECT_EQ(raised, 2);
}

// The token is right and the name well formed, so the 404 comes from there being no relay to serve
// the stream. HEAD must agree with GET here as well.
TEST_F(ServerTest, LiveRouteWithoutRelay) {
  Client client(port());
  EXPECT_EQ(client.get("/live/" + server_->token() + "/3.mp3").status, 404);
  EXPECT_EQ(client.head("/live/" + server_->token() + "/3.mp3").status, 404);
}

TEST_F(ServerTest, PcmRouteDecodesFromTheSecond) {
  // 3 s of 8 kHz stereo, every sample different.
  const auto path = dir_ / "song.flac";
  {
    platform::SoundWriter writer(path, {platform::Encoding::flac_16, 8000, 2});
    // Three seconds of 8000 frames with two samples each give 48000 values. The remainder keeps
    // them within 16 bits and still tells the seconds apart: second 0 begins with 0, second 1 with
    // 16000 and second 2 with 32000 % 20000 = 12000, so a wrong start would show.
    std::vector<std::int16_t> samples(3 * 8000 * 2);
    for (std::size_t i = 0; i < samples.size(); ++i) {
      samples[i] = static_cast<std::int16_t>(i % 20000);
    }
    writer.write_short(samples);
    // The writer must be finished before the route opens the file, otherwise the last frames or
    // the header might not be on disk yet.
    writer.close();
  }
  const auto id = std::to_string(add_track(path));
  const auto pcm = [&](const std::string& name) {
    return "/m/" + server_->token() + "/pcm/" + id + "/" + name;
  };
  Client client(port());
  // The Range header is ignored and the answer is a full 200, not a 206, because this route
  // produces its data by decoding.
  const auto whole = client.get(pcm("0.wav"), {"Range: bytes=0-1"});  // no ranges offered
  EXPECT_EQ(whole.status, 200);
  EXPECT_EQ(whole.header("Content-Type"), "audio/wav");
  EXPECT_EQ(whole.header("Cache-Control"), "no-store");
  EXPECT_FALSE(whole.header("Accept-Ranges"));
  // A WAV header of 44 bytes, then 3 * 8000 frames of 4 bytes each (two 16-bit channels), makes
  // 96044. The length is announced up front, so it has to agree exactly with what the decoder
  // delivers.
  EXPECT_EQ(whole.header("Content-Length"), std::to_string(44 + 3 * 8000 * 4));
  ASSERT_EQ(whole.body.size(), 44u + 3 * 8000 * 4);
  EXPECT_EQ(whole.body.substr(0, 4), "RIFF");

  const auto later = client.get(pcm("2.wav"));
  // From second 2 only one second is left: 8000 * 4 = 32000 bytes after the header. They must
  // equal the full decode from byte 44 + 64000 on, so seeking has to land on the exact frame.
  ASSERT_EQ(later.body.size(), 44u + 8000 * 4);
  EXPECT_EQ(later.body.substr(44), whole.body.substr(44 + 2 * 8000 * 4));
  // Beyond the end: still one frame.
  EXPECT_EQ(client.get(pcm("999999.wav")).body.size(), 44u + 4);

  const auto head = client.head(pcm("0.wav"));
  EXPECT_EQ(head.headers, whole.headers);
  EXPECT_EQ(client.get(pcm("2.wav")).body, later.body);  // nothing stray after the HEAD
}

// A known track that cannot be decoded gives 415, whatever the cause. That includes a file that is
// gone, for which the track route answers 404. Unknown ids, malformed names and a wrong token give
// 404.
TEST_F(ServerTest, PcmRouteFailures) {
  write_file(dir_ / "a.m4a", "not really audio");
  const auto undecodable = std::to_string(add_track(dir_ / "a.m4a"));
  const auto missing = std::to_string(add_track(dir_ / "gone.flac"));
  const auto module = std::to_string(add_track(dir_ / "t.mod", "module"));
  const auto pcm = [&](const std::string& rest) {
    return "/m/" + server_->token() + "/pcm/" + rest;
  };
  Client client(port());
  EXPECT_EQ(client.get(pcm(module + "/0.wav")).status, 415);
  EXPECT_EQ(client.get(pcm(undecodable + "/0.wav")).status, 415);
  EXPECT_EQ(client.get(pcm(missing + "/0.wav")).status, 415);
  EXPECT_EQ(client.get(pcm("999/0.wav")).status, 404);
  // Most of these name the undecodable track, so 404 instead of 415 shows that the name is checked
  // before any decoding starts. Seven digits are too many for the second, while the six of 999999
  // pass in the test above. A sign, another extension or none at all is refused too.
  for (const auto& bad :
       {undecodable + "/1234567.wav", undecodable + "/x.wav", undecodable + "/0.mp3",
        std::string("x/0.wav"), undecodable + "/0", undecodable + "/-1.wav"}) {
    EXPECT_EQ(client.get(pcm(bad)).status, 404) << bad;
  }
  EXPECT_EQ(client.get("/m/wrong/pcm/" + undecodable + "/0.wav").status, 404);
}

// No files are written here: the address depends only on what the library holds about the track. A
// track of 44.1 kHz and 16 bits gets no compat address.
TEST_F(ServerTest, CompatAddressOnlyForHighResolution) {
  const auto hd = library_->track(add_track(dir_ / "hd.flac", "audio", 0, 96000, 24));
  const auto cd = library_->track(add_track(dir_ / "cd.flac", "audio", 0, 44100, 16));
  // Both lookups return optionals that are dereferenced below, so the test has to stop here if one
  // is empty.
  ASSERT_TRUE(hd && cd);
  EXPECT_EQ(server_->compat_url(*hd), server_->base_url() + "/m/" + server_->token() + "/compat/" +
                                          std::to_string(hd->id) + ".flac");
  EXPECT_FALSE(server_->compat_url(*cd));
}

// HEAD must give the status and headers that GET would give, for refusals as well as for
// successes. The list therefore holds whole files, valid and invalid ranges, unsupported tracks,
// unknown ids, the bodiless 204 and a path with no route.
TEST_F(ServerTest, HeadMatchesGetOnEveryRoute) {
  write_file(dir_ / "a.mp3", pattern(5000));
  write_file(web_ / "index.html", "<script src=\"app.js\"></script>");
  write_file(web_ / "app.js", "let x = 1;");
  const auto id = std::to_string(add_track(dir_ / "a.mp3"));
  const auto module = std::to_string(add_track(dir_ / "t.mod", "module"));
  server_->set_focus_key("k");
  server_->set_on_focus([] {});
  const std::vector<std::pair<std::string, std::string>> targets = {
      {media("track", id + ".mp3"), ""},
      {media("track", id + ".mp3"), "Range: bytes=100-"},
      {media("track", id + ".mp3"), "Range: bytes=9000-"},
      {media("compat", id + ".flac"), ""},
      {media("track", module), ""},
      {media("track", "999"), ""},
      {media("cover", "7"), ""},
      {media("cover", "8"), ""},
      {media("tcover", "12"), ""},
      {"/m/" + server_->token() + "/pcm/" + module + "/0.wav", ""},
      {"/ui/index.html", ""},
      {"/ui/app.js", ""},
      {"/ui/nothing.js", ""},
      {"/app/focus/k", ""},
      {"/live/" + server_->token() + "/1.mp3", ""},
      {"/nothing", ""},
  };
  Client client(port());
  for (const auto& [target, header] : targets) {
    SCOPED_TRACE(target + " " + header);
    std::vector<std::string> headers;
    if (!header.empty()) headers.push_back(header);
    const auto get = client.get(target, headers);
    const auto head = client.head(target, headers);
    EXPECT_EQ(head.status, get.status);
    // Compares all headers at once, so one that is left out of the HEAD answer, or a length that
    // is computed differently there, fails the test.
    EXPECT_EQ(head.headers, get.headers);
  }
  // Nothing followed the HEAD answers: the next answer starts right away.
  EXPECT_EQ(client.get(media("cover", "7")).body, "album seven");
}

TEST_F(ServerTest, OtherMethodsAreRefused) {
  Client client(port());
  // The zero length tells the server that no body follows, so it does not wait for one. HTTP
  // requires a 405 to list the permitted methods in Allow.
  const auto r = client.request("POST", media("cover", "7"), {"Content-Length: 0"});
  EXPECT_EQ(r.status, 405);
  EXPECT_EQ(r.header("Allow"), "GET, HEAD");
}

TEST_F(ServerTest, KeepAliveServesManyRequestsOnOneConnection) {
  write_file(dir_ / "a.mp3", pattern(300000));
  const auto url = media("track", std::to_string(add_track(dir_ / "a.mp3")));
  Client client(port());
  for (int i = 0; i < 5; ++i) {
    const auto r = client.get(url, {"Range: bytes=" + std::to_string(i * 1000) + "-"});
    EXPECT_EQ(r.status, 206);
    EXPECT_EQ(r.body, pattern(300000).substr(static_cast<std::size_t>(i) * 1000));
  }
  // Pipelined: two requests sent at once, answered in order.
  client.send("GET " + media("cover", "7") + " HTTP/1.1\r\nHost: x\r\n\r\nGET " +
              media("tcover", "12") + " HTTP/1.1\r\nHost: x\r\n\r\n");
  // Both requests arrived in a single send, so the server may read the second along with the
  // first. Those extra bytes have to be kept for the next round, or the second read would wait in
  // vain.
  EXPECT_EQ(client.read_response().body, "album seven");
  EXPECT_EQ(client.read_response().body, "track twelve");
  // "Connection: close" is honoured.
  const auto last = client.get(media("cover", "7"), {"Connection: close"});
  EXPECT_EQ(last.header("Connection"), "close");
  EXPECT_TRUE(client.closed_by_server());
}

TEST_F(ServerTest, ShrinkingFileEndsOnlyThatResponse) {
  // Large enough that the answer should not fit into the socket buffers. Most of it is then still
  // unsent when the client stops after 1000 bytes, and the file can shrink while the server is in
  // the middle of it.
  const std::size_t size = 32 * 1024 * 1024;
  write_file(dir_ / "big.mp3", pattern(size));
  const auto url = media("track", std::to_string(add_track(dir_ / "big.mp3")));
  Client reader(port());
  reader.send("GET " + url + " HTTP/1.1\r\nHost: x\r\n\r\n");
  reader.read_exact(1000);  // the answer has started
  fs::resize_file(dir_ / "big.mp3", 100000);
  // The server stops short and closes: the client gets less than announced, then the end.
  const auto rest = reader.read_to_end();
  // The 1000 bytes read earlier are part of the total, and they include the response headers, so
  // the body falls even further short of the announced length. Closing is the only way left to
  // tell the client, as the length can no longer be corrected.
  EXPECT_LT(rest.size() + 1000, size);

  // Other clients are served as before; the removed file now gives 404.
  Client other(port());
  // The first ten bytes survived the cut to 100000, so a new request for them succeeds: the size
  // is taken from the file as it is now.
  EXPECT_EQ(other.get(url, {"Range: bytes=0-9"}).body, pattern(10));
  fs::remove(dir_ / "big.mp3");
  EXPECT_EQ(other.get(url).status, 404);
}

// Five clients leave while the server is still writing 8 MiB to them. The resulting write errors
// must end only their own connections; the request after the loop shows that the server still
// answers.
TEST_F(ServerTest, ClientThatLeavesMidStreamDoesNotDisturbOthers) {
  write_file(dir_ / "big.mp3", pattern(8 * 1024 * 1024));
  const auto url = media("track", std::to_string(add_track(dir_ / "big.mp3")));
  for (int i = 0; i < 5; ++i) {
    Client leaver(port());
    leaver.send("GET " + url + " HTTP/1.1\r\nHost: x\r\n\r\n");
    leaver.read_exact(100);
  }  // each closes with most of its answer unsent
  Client other(port());
  EXPECT_EQ(other.get(url, {"Range: bytes=-10"}).body,
            pattern(8 * 1024 * 1024).substr(8 * 1024 * 1024 - 10));
}

// ---- Interface files ----

TEST_F(ServerTest, InterfaceFiles) {
  // Four references of different kinds: only the bare style and script names get a stamp. The
  // script in a subfolder and the picture must come through unchanged.
  write_file(web_ / "index.html",
             "<link href=\"style.css\"><script src=\"app.js\"></script>"
             "<script src=\"lib/x.js\"></script><img src=\"logo.png\">");
  write_file(web_ / "app.js", "x");
  write_file(web_ / "style.css", "y");
  write_file(web_ / "manifest.webmanifest", "{}");
  write_file(web_ / "logo.png", "png");
  write_file(web_ / "data.unknownext", "?");
  write_file(web_ / "lib" / "x.js", "z");
  // Taken once the folder is complete, since the served page has to carry the same number.
  const auto stamp = std::to_string(ui_stamp(web_));

  Client client(port());
  // The folder itself, with or without a final slash, stands for the index page, and a query
  // string has no influence on the file chosen.
  for (const auto* target : {"/ui/index.html", "/ui/", "/ui", "/ui/index.html?x=1"}) {
    const auto index = client.get(target);
    EXPECT_EQ(index.status, 200) << target;
    EXPECT_EQ(index.body,
              "<link href=\"style.css?v=" + stamp + "\"><script src=\"app.js?v=" + stamp +
                  "\"></script><script src=\"lib/x.js\"></script>" + "<img src=\"logo.png\">");
    EXPECT_EQ(index.header("Content-Type"), "text/html; charset=utf-8");
    // The page carries the stamps and so must be fetched anew every time. The other files get
    // no-cache, which lets a browser keep them but makes it ask before using them.
    EXPECT_EQ(index.header("Cache-Control"), "no-store");
  }
  struct Case {
    std::string target;
    std::string type;
    std::string body;
  };
  // Percent escapes are decoded before the path is split, so lib%2Fx.js is the same file as
  // lib/x.js, and empty segments from doubled slashes are dropped. An unknown extension is served
  // as plain bytes.
  const Case cases[] = {
      {"/ui/app.js", "text/javascript; charset=utf-8", "x"},
      {"/ui/style.css", "text/css; charset=utf-8", "y"},
      {"/ui/manifest.webmanifest", "application/manifest+json", "{}"},
      {"/ui/logo.png", "image/png", "png"},
      {"/ui/data.unknownext", "application/octet-stream", "?"},
      {"/ui/lib/x.js", "text/javascript; charset=utf-8", "z"},
      {"/ui/lib%2Fx.js", "text/javascript; charset=utf-8", "z"},
      {"//ui//lib//x.js", "text/javascript; charset=utf-8", "z"},
  };
  for (const auto& c : cases) {
    const auto r = client.get(c.target);
    EXPECT_EQ(r.status, 200) << c.target;
    EXPECT_EQ(r.header("Content-Type"), c.type) << c.target;
    EXPECT_EQ(r.header("Cache-Control"), "no-cache") << c.target;
    EXPECT_EQ(r.body, c.body) << c.target;
  }
}

TEST_F(ServerTest, InterfacePathsStayInsideTheFolder) {
  write_file(web_ / "index.html", "index");
  write_file(dir_ / "config.json", "{\"secret\": 1}");
  write_file(dir_ / "outside" / "x.js", "outside");
  // The two links give outside files a name within the interface folder. A check of the request
  // path alone would let them through, so the place a link leads to must count.
  fs::create_directory_symlink(dir_ / "outside", web_ / "linked");
  fs::create_symlink(dir_ / "config.json", web_ / "config.json");
  fs::create_directories(web_ / "sub");
  Client client(port());
  // Tries parent steps both plain and escaped, links that lead out, folders in place of files, and
  // an absolute path hidden in an escaped slash. The zero byte in index.html%00.js must not cut
  // the name down to the existing index.html.
  for (const auto* target :
       {"/ui/../config.json", "/ui/%2E%2E/config.json", "/ui/%2e%2e%2fconfig.json",
        "/ui/..%2Fconfig.json", "/ui/sub/../../config.json", "/ui/linked/x.js", "/ui/config.json",
        "/ui/sub", "/ui/.", "/ui/%2E", "/ui/missing.html", "/ui/index.html%00.js",
        "/ui/%2Fetc%2Fpasswd", "/ui//etc/passwd"}) {
    const auto r = client.get(target);
    EXPECT_EQ(r.status, 404) << target;
    // The body is checked as well as the status, so that no part of an outside file can come along
    // with a 404.
    EXPECT_EQ(r.body, "") << target;
  }
  // A link that stays inside the folder is followed.
  fs::create_symlink(web_ / "index.html", web_ / "alias.html");
  EXPECT_EQ(client.get("/ui/alias.html").body, "index");
}

// ---- Who may ask ----

TEST_F(ServerTest, ClientAddressDecidesEndToEnd) {
  write_file(dir_ / "a.mp3", "abc");
  write_file(web_ / "index.html", "index");
  const auto track = media("track", std::to_string(add_track(dir_ / "a.mp3")));
  server_->set_focus_key("k");
  server_->set_on_focus([] {});

  const std::vector<std::string> routes = {track, media("cover", "7"), "/ui/index.html",
                                           "/app/focus/k", "/nothing"};
  for (const auto* peer : {"8.8.8.8", "2001:4860::1", "::ffff:1.2.3.4", "100.128.0.1", "garbage"}) {
    PeerProxy proxy(*server_, true, peer);
    Client client(proxy.port());
    for (const auto& route : routes) {
      const auto r = client.get(route);
      EXPECT_EQ(r.status, 403) << peer << " " << route;
      EXPECT_EQ(r.header("Content-Length"), "0");
    }
  }
  struct Case {
    const char* peer;
    bool ui_public;
    int track;
    int ui;
  };
  const Case cases[] = {
      {"192.168.1.20", false, 200, 403}, {"192.168.1.20", true, 200, 200},
      {"100.100.1.1", false, 200, 403},  {"fe80::1", false, 200, 403},
      {"::1", false, 200, 200},          {"::ffff:127.0.0.1", false, 200, 200},
      {"127.8.9.10", false, 200, 200},   {"::ffff:10.0.0.1", false, 200, 403},
  };
  for (const auto& c : cases) {
    PeerProxy proxy(*server_, c.ui_public, c.peer);
    Client client(proxy.port());
    EXPECT_EQ(client.get(track).status, c.track) << c.peer;
    EXPECT_EQ(client.get("/ui/index.html").status, c.ui) << c.peer << " " << c.ui_public;
  }
}

}  // namespace
}  // namespace corvane::server::testing

namespace corvane::server::testing {
namespace {

TEST_F(ServerTest, TrackRoutesServeOnlyFilesInsideTheMusicFolders) {
  // The music folder, read afresh at every request as the settings are.
  std::string music = (dir_ / "music").string();
  std::vector<std::string> asked;
  std::mutex mutex;  // over `music` and `asked`, read by connection threads
  MediaServer::Options options;
  options.address = "127.0.0.1";
  // The callback holds references to music, asked and mutex, and connection threads call it. They
  // are declared before the server so that they are destroyed after it.
  options.inside_music_folders = [&](const std::string& path) {
    std::lock_guard lock(mutex);
    asked.push_back(path);
    // The added slash keeps a sibling such as music2 from counting as inside. Searching backwards
    // from position 0 can match only at the start, which makes this a prefix test.
    return path.rfind(music + "/", 0) == 0;
  };
  // Port 0 lets the system choose a free one, so this server can run beside the fixture's. The
  // real number is known only after start.
  MediaServer guarded(*library_, 0, std::move(options));
  guarded.start();
  write_file(dir_ / "music" / "in.flac", "fLaC-in");
  write_file(dir_ / "secret.flac", "secret");
  const auto inside = std::to_string(add_track(dir_ / "music" / "in.flac", "audio", 0, 96000, 24));
  const auto outside = std::to_string(add_track(dir_ / "secret.flac", "audio", 0, 96000, 24));
  const auto shadow = std::to_string(add_track("/etc/passwd"));
  const auto url = [&](const std::string& rest) { return "/m/" + guarded.token() + "/" + rest; };
  Client client(guarded.port());
  EXPECT_EQ(client.get(url("track/" + inside + ".flac")).body, "fLaC-in");
  // Every route that can hand out a track's content has to ask the callback. A refusal is an empty
  // 404, so it looks the same as an unknown id.
  for (const auto& id : {outside, shadow}) {
    for (const auto& rest : {"track/" + id, "track/" + id + ".mp3", "compat/" + id + ".flac",
                             "pcm/" + id + "/0.wav"}) {
      const auto answer = client.get(url(rest));
      EXPECT_EQ(answer.status, 404) << rest;
      EXPECT_EQ(answer.body, "") << rest;
    }
  }
  {
    std::lock_guard lock(mutex);
    // Four routes were tried for this path, and each asked exactly once. A remembered answer would
    // give a smaller number and would also miss the change of folder that follows.
    EXPECT_EQ(std::count(asked.begin(), asked.end(), "/etc/passwd"), 4);
    // The folder changed in the settings: the next request follows.
    music = dir_.path().string();
  }
  // The same track was refused a moment ago; it is served now without a restart or a new library
  // entry.
  EXPECT_EQ(client.get(url("track/" + outside + ".flac")).body, "secret");
  guarded.stop();
}

}  // namespace
}  // namespace corvane::server::testing
