/*
 * Runs the online cover lookup against a fake HTTP server and checks both its results and the
 * requests it sends. A test fills the maps of a FakeServices, gives it to a FakeHttpServer, builds
 * an OnlineSource on that server's address through the fixture and calls find; the recorded
 * requests are then decoded and compared. The fixture's throttle runs on a clock that the test
 * owns, so the spacing of searches is measured without real waiting. The last tests call
 * simplified_title, quoted and Throttle directly.
 */
#include "covers/online_source.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>

#include "../fixtures/fake_http_server.hpp"

namespace corvane::covers {
namespace {

using namespace std::chrono_literals;
using test::FakeHttpServer;
using test::FakeReply;
using test::FakeRequest;
using ::testing::ElementsAre;

// Turns '+' into a space and '%' with two hex digits into that byte, so "Kind+of%22" gives 'Kind
// of"'. An escape may end the text, since i + 2 is then the last valid index; a '%' with fewer
// than two characters after it is copied as it stands.
std::string form_decode(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '+') {
      out += ' ';
    } else if (text[i] == '%' && i + 2 < text.size()) {
      out += static_cast<char>(std::stoi(std::string(text.substr(i + 1, 2)), nullptr, 16));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

// Splits on '&' and '=' before decoding, so that an encoded one inside a value cannot cut it. A
// repeated key keeps its last value.
std::map<std::string, std::string> query_of(const FakeRequest& r) {
  std::map<std::string, std::string> out;
  // The views below point into this string, so it has to outlive the loop.
  const std::string query = r.query();
  std::string_view q = query;
  while (!q.empty()) {
    const auto amp = q.find('&');
    const std::string_view pair = q.substr(0, amp);
    const auto eq = pair.find('=');
    out[form_decode(pair.substr(0, eq))] = form_decode(pair.substr(eq + 1));
    q = amp == std::string_view::npos ? std::string_view() : q.substr(amp + 1);
  }
  return out;
}

// Builds a search answer whose groups keep the given order, which is the order the source tries
// them in. Scores go in as raw JSON, so "90" becomes a number; ids are not escaped and must hold
// no quote or backslash.
std::string groups(std::initializer_list<std::pair<std::string, std::string>> entries) {
  std::string out = R"({"count":2,"release-groups":[)";
  bool first = true;
  for (const auto& [id, score] : entries) {
    if (!first) out += ',';
    first = false;
    out += R"({"id":")" + id + R"(","score":)" + score + R"(,"title":"x"})";
  }
  return out + "]}";
}

// A fake pair of services: searches answered from `answers` by release-group title (the quoted
// text of the query), images from `images` by id. Everything it receives is recorded.
struct FakeServices {
  std::map<std::string, FakeReply> answers;
  std::map<std::string, FakeReply> images;

  FakeReply operator()(const FakeRequest& r) const {
    if (r.path() == "/ws/2/release-group/") {
      const std::string query = query_of(r).at("query");
      // In releasegroup:"Kind of Blue" AND artist:"Miles Davis" the first :" is at 12, so the
      // title runs from 14 up to 26.
      const auto start = query.find(":\"") + 2;
      const auto end = query.find("\" AND artist:");
      const auto it = answers.find(query.substr(start, end - start));
      // An unknown title is a successful search without results, not an error, so the source can
      // go on to the simplified title.
      return it == answers.end() ? FakeReply::text(200, groups({}), "application/json")
                                 : it->second;
    }
    const std::string prefix = "/release-group/";
    if (r.path().starts_with(prefix) && r.path().ends_with("/front-500")) {
      // The 10 is the length of "/front-500": a path of 30 characters for "id-90" loses 15 and 10,
      // which leaves 5.
      const std::string id = r.path().substr(prefix.size(), r.path().size() - prefix.size() - 10);
      const auto it = images.find(id);
      if (it != images.end()) return it->second;
    }
    return FakeReply::text(404, "not found");
  }
};

FakeReply json(std::string body) {
  return FakeReply::text(200, std::move(body), "application/json");
}
FakeReply image(std::string bytes) {
  return FakeReply::text(200, std::move(bytes), "image/jpeg");
}

// clock_ and sleeps_ are declared before throttle_ because its callbacks use them. Sources made by
// source_for in one test share that throttle.
class OnlineSourceTest : public ::testing::Test {
 protected:
  // A throttle whose clock moves only when it sleeps: the sleeps it asks for are recorded.
  std::chrono::steady_clock::time_point clock_{};
  std::vector<std::chrono::steady_clock::duration> sleeps_;
  Throttle throttle_{[this] { return clock_; },
                     [this](std::chrono::steady_clock::duration d) {
                       sleeps_.push_back(d);
                       clock_ += d;
                     }};

  OnlineSource source_for(const FakeHttpServer& server,
                          platform::HttpLimits limits = short_limits()) {
    OnlineSourceOptions options;
    // One base gets a trailing slash and the other does not. The tests compare whole paths, so a
    // doubled slash would show.
    options.musicbrainz = server.base() + "/";
    options.cover_art_archive = server.base();
    options.limits = limits;
    return OnlineSource(throttle_, options);
  }

  static platform::HttpLimits short_limits() {
    platform::HttpLimits limits = online_limits();
    // Roomy enough for a loaded machine to answer in time; only the trickling reply outlasts them.
    limits.connect_timeout = 5s;
    limits.read_timeout = 2s;
    limits.total_timeout = 3s;
    return limits;
  }

  static std::vector<std::string> paths(const FakeHttpServer& server) {
    std::vector<std::string> out;
    for (const auto& r : server.requests()) out.push_back(r.path());
    return out;
  }
};

TEST_F(OnlineSourceTest, SearchesOnceAndFetchesTheFirstGoodImage) {
  FakeServices services;
  services.answers["Kind of Blue"] = json(groups({{"id-90", "90"}, {"id-80", "80"}}));
  services.images["id-90"] = image("JPEG-90");
  services.images["id-80"] = image("JPEG-80");
  FakeHttpServer server(services);
  OnlineSource source = source_for(server);

  EXPECT_EQ(source.find("Miles Davis", "Kind of Blue"), "JPEG-90");

  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  const auto query = query_of(requests[0]);
  EXPECT_EQ(requests[0].path(), "/ws/2/release-group/");
  EXPECT_EQ(query.at("query"), R"(releasegroup:"Kind of Blue" AND artist:"Miles Davis")");
  EXPECT_EQ(query.at("fmt"), "json");
  EXPECT_EQ(query.at("limit"), "5");
  // query_of decodes "%20" and '+' alike, so the encoding itself is checked on the raw query.
  EXPECT_NE(requests[0].query().find("releasegroup%3A%22Kind+of+Blue%22+AND+artist"),
            std::string::npos);
  EXPECT_EQ(requests[0].headers.at("accept"), "application/json");
  EXPECT_EQ(requests[0].headers.at("user-agent"), "Corvane/0.13.0 (lecteur de musique personnel)");
  EXPECT_EQ(requests[1].path(), "/release-group/id-90/front-500");
  EXPECT_EQ(requests[1].headers.at("accept"), "image/*");
  EXPECT_EQ(requests[1].headers.at("user-agent"), std::string(USER_AGENT));
  EXPECT_TRUE(sleeps_.empty());  // the first throttled request does not wait
}

// The full title has no registered answer, so the first search is empty and the bracketed parts
// are dropped for the second. The image request that follows adds no sleep.
TEST_F(OnlineSourceTest, RetriesWithTheSimplifiedTitleAndSpacesSearches) {
  FakeServices services;
  services.answers["Blue Train"] = json(groups({{"bt", "100"}}));
  services.images["bt"] = image("BT");
  FakeHttpServer server(services);
  OnlineSource source = source_for(server);

  EXPECT_EQ(source.find("John Coltrane", "Blue Train (Remastered) [Bonus]"), "BT");
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(query_of(requests[0]).at("query"),
            R"(releasegroup:"Blue Train (Remastered) [Bonus]" AND artist:"John Coltrane")");
  EXPECT_EQ(query_of(requests[1]).at("query"),
            R"(releasegroup:"Blue Train" AND artist:"John Coltrane")");
  // The second search waited the whole interval after the first.
  EXPECT_THAT(sleeps_, ElementsAre(std::chrono::steady_clock::duration(MB_INTERVAL)));
}

// A 404 means that the group has no cover. Any other failure also moves on to the next group, but
// it is remembered: "Broken then good" still gives an image, while in "One broken" the 500 must
// surface even though a 404 comes after it.
TEST_F(OnlineSourceTest, MissingImagesGiveNothingOtherFailuresGiveImageUnavailable) {
  FakeServices services;
  services.answers["All 404"] = json(groups({{"a", "95"}, {"b", "85"}}));
  services.answers["One broken"] = json(groups({{"broken", "99"}, {"none", "99"}}));
  services.answers["Broken then good"] = json(groups({{"broken", "99"}, {"good", "99"}}));
  services.answers["Dropped"] = json(groups({{"dropped", "99"}}));
  services.answers["Loop"] = json(groups({{"loop", "99"}}));
  services.answers["Huge"] = json(groups({{"huge", "99"}}));
  services.answers["Redirected"] = json(groups({{"moved", "99"}}));
  services.images["broken"] = FakeReply::text(500, "oops");
  services.images["good"] = image("GOOD");
  services.images["dropped"].drop = true;
  services.images["loop"].status = 302;
  // Points back at itself, so the source has to give up following it.
  services.images["loop"].headers.emplace_back("Location", "/release-group/loop/front-500");
  services.images["huge"] = image(std::string(12 * 1024 * 1024, 'x'));
  services.images["moved"].status = 307;
  services.images["moved"].headers.emplace_back("Location", "/release-group/good/front-500");
  FakeHttpServer server(services);
  OnlineSource source = source_for(server);

  EXPECT_EQ(source.find("X", "All 404"), std::nullopt);
  EXPECT_EQ(source.find("X", "Broken then good"), "GOOD");
  EXPECT_EQ(source.find("X", "Redirected"), "GOOD");
  for (const char* album : {"One broken", "Dropped", "Loop", "Huge"}) {
    SCOPED_TRACE(album);
    EXPECT_THROW(source.find("X", album), ImageUnavailable);
  }
}

// The lowest accepted score is 85: "84" is refused and " 85 " is taken, spaces included. Entries
// with an unreadable score, a missing or numeric id, or no object at all do not spoil the others.
TEST_F(OnlineSourceTest, ReadsScoresGivenAsTextAndIgnoresOddEntries) {
  FakeServices services;
  services.answers["Text"] =
      json(R"({"release-groups":[{"id":"low","score":"84"},{"id":"bad","score":"ninety"},)"
           R"({"score":99},{"id":42,"score":99},"junk",{"id":"ok","score":" 85 "}]})");
  services.answers["Float"] = json(R"({"release-groups":[{"id":"ok","score":85.0}]})");
  // Valid JSON of an unexpected shape counts as no result, whereas a body that cannot be parsed
  // throws BadAnswer in the next test.
  services.answers["No groups"] = json(R"({"error":"nothing"})");
  services.answers["Groups not a list"] = json(R"({"release-groups":{"id":"ok"}})");
  services.answers["Array"] = json(R"([1,2,3])");
  services.images["ok"] = image("OK");
  // These images exist so that accepting one of the refused groups would change the result.
  services.images["low"] = image("LOW");
  services.images["bad"] = image("BAD");
  FakeHttpServer server(services);
  OnlineSource source = source_for(server);

  EXPECT_EQ(source.find("X", "Text"), "OK");
  EXPECT_EQ(source.find("X", "Float"), "OK");
  EXPECT_EQ(source.find("X", "No groups"), std::nullopt);
  EXPECT_EQ(source.find("X", "Groups not a list"), std::nullopt);
  EXPECT_EQ(source.find("X", "Array"), std::nullopt);
  for (const auto& path : paths(server)) EXPECT_FALSE(path.ends_with("/low/front-500"));
}

TEST_F(OnlineSourceTest, SearchFailuresArePassedOn) {
  FakeServices services;
  services.answers["Rate"] = FakeReply::text(429, "slow down");
  services.answers["Busy"] = FakeReply::text(503, "busy");
  services.answers["Gone"] = FakeReply::text(410, "gone");
  services.answers["Html"] = FakeReply::text(200, "<html>maintenance</html>", "text/html");
  services.answers["Bad UTF-8"] = json("{\"release-groups\":[{\"id\":\"\xff\",\"score\":99}]}");
  services.answers["Dropped"].drop = true;
  // The 2000 spaces alone make 100 pieces of 20 bytes sent 100 ms apart, about 10 s against a
  // total limit of 3 s.
  FakeReply slow = json(groups({{"a", "99"}}) + std::string(2000, ' '));
  slow.piece = 20;
  slow.pause = 100ms;  // each piece in time, the whole past the total limit
  services.answers["Slow"] = slow;
  services.answers["Huge"] = json(groups({{"a", "99"}}) + std::string(256 * 1024, ' '));
  FakeHttpServer server(services);
  OnlineSource source = source_for(server);
  // A small cap, so that a loaded machine reaches it well before the time limit.
  platform::HttpLimits capped = short_limits();
  capped.max_body = 64 * 1024;
  OnlineSource capped_source = source_for(server, capped);

  auto status_of = [&](const char* album) {
    try {
      source.find("X", album);
    } catch (const platform::HttpStatusError& e) {
      return e.status();
    }
    // Has to be a long, because both returns of the lambda must deduce the same type. No expected
    // status is 0.
    return 0L;
  };
  EXPECT_EQ(status_of("Rate"), 429);
  EXPECT_EQ(status_of("Busy"), 503);
  EXPECT_EQ(status_of("Gone"), 410);
  EXPECT_THROW(source.find("X", "Html"), BadAnswer);
  EXPECT_THROW(source.find("X", "Bad UTF-8"), BadAnswer);

  auto transfer_kind = [&](const char* album, OnlineSource* through = nullptr) {
    try {
      (through ? *through : source).find("X", album);
    } catch (const platform::TransferError& e) {
      return e.kind();
    }
    ADD_FAILURE() << album;
    // None of the checks below expects this kind, so the comparison fails too.
    return platform::TransferError::Kind::cancelled;
  };
  EXPECT_EQ(transfer_kind("Dropped"), platform::TransferError::Kind::connection);
  EXPECT_EQ(transfer_kind("Slow"), platform::TransferError::Kind::timeout);
  EXPECT_EQ(transfer_kind("Huge", &capped_source), platform::TransferError::Kind::too_large);
  // No image was asked for after a failed search.
  for (const auto& path : paths(server)) EXPECT_EQ(path, "/ws/2/release-group/");
}

// The id comes from the search answer, so it must enter the path as one escaped segment. Left as
// it is, its slashes would climb out of /release-group/ and its '?' would start a query.
TEST_F(OnlineSourceTest, IdsCannotChangeTheImagePath) {
  FakeServices services;
  services.answers["Odd"] = json(groups({{"../../admin?x=1", "99"}}));
  FakeHttpServer server(services);
  OnlineSource source = source_for(server);
  EXPECT_EQ(source.find("X", "Odd"), std::nullopt);
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[1].target, "/release-group/..%2F..%2Fadmin%3Fx%3D1/front-500");
}

// A bracketed part acts as a space, then runs of spaces shrink to one and the ends are trimmed.
// Either kind of bracket closes the other, and the first closer ends the part: "Nested (a (b) c)"
// loses "(a (b)" and keeps "c)".
TEST(SimplifiedTitle, RemovesBracketedParts) {
  const std::pair<std::string, std::string> cases[] = {
      {"Blue Train (Remastered) [Bonus]", "Blue Train"},
      {"Blue Train", "Blue Train"},
      {"  Abbey Road  ", "Abbey Road"},
      {"A (x) B", "A B"},
      {"A(x)B", "A B"},
      {"(Live)", ""},
      {"Open (bracket", "Open (bracket"},
      {"Mixed (round] end", "Mixed end"},
      {"Nested (a (b) c)", "Nested c)"},
      {"Déjà vu [édition]", "Déjà vu"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(simplified_title(in), out) << in;
}

// The surrounding quotes belong to the result, so empty text gives two of them. An unescaped inner
// quote would end the phrase early in the search expression.
TEST(Quoted, EscapesBackslashesAndQuotes) {
  EXPECT_EQ(quoted(R"(say "hi" \o/)"), R"("say \"hi\" \\o/")");
  EXPECT_EQ(quoted(""), R"("")");
}

// The interval counts from the end of the previous wait, and the new request's own interval
// applies. The clock reads 0, 1100 after sleeping 800, 3100 with no sleep, 4600 after 1500 and
// 5700 after 1100.
TEST(ThrottleTest, SpacesRequestsByTheIntervalOfTheWaitingRequest) {
  std::chrono::steady_clock::time_point now{};
  std::vector<std::chrono::steady_clock::duration> sleeps;
  Throttle throttle([&] { return now; },
                    [&](std::chrono::steady_clock::duration d) {
                      sleeps.push_back(d);
                      now += d;
                    });
  throttle.wait(1100ms);  // first: no wait
  now += 300ms;
  throttle.wait(1100ms);  // 800 ms left
  now += 2s;
  throttle.wait(1500ms);  // long past: no wait
  throttle.wait(1500ms);  // a demo request right after
  throttle.wait(1100ms);  // a search right after that one
  EXPECT_THAT(sleeps, ElementsAre(std::chrono::steady_clock::duration(800ms),
                                  std::chrono::steady_clock::duration(1500ms),
                                  std::chrono::steady_clock::duration(1100ms)));
}

}  // namespace
}  // namespace corvane::covers
