/*
 * Runs the demo source against fake CSDb, Demozoo and media sites over HTTPS and checks both its
 * answer and the exact requests it sent. A SID goes from the search page to a row, then to that
 * row's record, a release and its picture. A module goes from the music search to a music page and
 * the productions it names, or else to a production search. Each fake picture carries its own name
 * in its body, so the returned bytes show which candidate was chosen. The throttle runs on a fake
 * clock, which makes its waits instant and countable.
 */
#include "covers/demo_source.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>

#include "demo_fakes.hpp"

namespace corvane::covers {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace demo_test;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// The folder must be declared before the authority whose file it holds, and the clock and sleep
// list before the throttle that captures them. Each test gets a new fixture, so routes and
// recorded requests do not carry over.
class DemoSourceTest : public ::testing::Test {
 protected:
  void TearDown() override { fs::remove_all(dir_); }

  DemoSourceOptions options(bool trusted = true) const {
    DemoSourceOptions o;
    // The trailing slash is deliberate input: the requests recorded in the tests still begin with
    // a single slash, so the source has to join address and path without doubling it.
    o.csdb = csdb_.base() + "/";
    o.hvsc = std::string(HVSC);
    o.demozoo = demozoo_.base();
    o.demozoo_media = media_.base();
    // Without this file the source has no reason to accept the sites' certificates, and requests
    // to them fail.
    if (trusted) o.limits.ca_file = authority_.ca_file().string();
    return o;
  }
  // Created on first use and then kept, so all lookups in a test share one source and one
  // throttle.
  DemoSource& source() {
    if (!source_) source_.emplace(throttle_, options());
    return *source_;
  }

  static library::Track track(const std::string& kind, const std::string& title,
                              const std::string& artist, const std::string& path) {
    library::Track t;
    t.id = 1;
    t.kind = kind;
    t.title = title;
    t.artist = artist;
    t.path = path;
    return t;
  }
  // The default path lies outside the HVSC layout and its file name matches no row in these tests,
  // so the choice falls to composer and title unless a test passes another path.
  static library::Track sid(const std::string& title, const std::string& artist,
                            const std::string& path = "/music/c64/tune.sid") {
    return track("sid", title, artist, path);
  }
  static library::Track module(const std::string& title, const std::string& artist) {
    return track("module", title, artist, "/music/amiga/" + title);
  }

  // A screenshot on the CSDb site (or on the media host), served as a PNG whose body names it.
  std::string csdb_shot(const std::string& name) {
    // Registers the picture and returns its full address, ready to be put into a record. The body
    // is the PNG signature followed by the name, which is what the tests compare.
    csdb_.routes.add("/gfx/" + name, {}, png(name));
    return csdb_.base() + "/gfx/" + name;
  }
  std::string media_shot(const std::string& name) {
    media_.routes.add("/screens/" + name, {}, png(name));
    return media_.base() + "/screens/" + name;
  }
  void csdb_search(const std::string& title, const std::string& rows) {
    csdb_.routes.add("/search/", {{"seinsel", "sids"}, {"search", title}}, html(csdb_page(rows)));
  }
  void csdb_answer(const std::string& id, FakeReply reply) {
    // A route matches only when these query values are all present, so a request with another type
    // or depth gets a 404. Adding an answer for the same id again replaces the earlier one.
    csdb_.routes.add("/webservice/", {{"type", "sid"}, {"id", id}, {"depth", "2"}},
                     std::move(reply));
  }
  void demozoo_search(const std::string& title, const std::string& supertype,
                      const std::string& results) {
    // The supertype is part of the route, so the music search and the production search for one
    // title can be given different answers.
    demozoo_.routes.add("/api/v1/productions/", {{"title", title}, {"supertype", supertype}},
                        json(R"({"count":2,"next":null,"results":)" + results + "}"));
  }
  void demozoo_production(const std::string& id, const std::string& body) {
    demozoo_.routes.add("/api/v1/productions/" + id + "/", {}, json(body));
  }

  fs::path dir_ = temp_folder("corvane-demo-");
  test::TestAuthority authority_{dir_ / "ca.pem"};
  Site csdb_{authority_};
  Site demozoo_{authority_};
  Site media_{authority_};
  // A throttle whose clock moves only when it sleeps: the sleeps it asks for are recorded.
  std::chrono::steady_clock::time_point clock_{};
  std::vector<std::chrono::steady_clock::duration> sleeps_;
  Throttle throttle_{[this] { return clock_; },
                     [this](std::chrono::steady_clock::duration d) {
                       // Records the wait before advancing the clock by the same amount, so the
                       // throttle finds its time has passed when it looks again.
                       sleeps_.push_back(d);
                       clock_ += d;
                     }};
  std::optional<DemoSource> source_;
};

// Three tunes for one search: 1001 and 1002 share a file name under different composers, and 1003
// has the plain name but another file name.
const std::string COMMANDO_ROWS =
    csdb_row("/MUSICIANS/H/Hubbard_Rob/Commando.sid", "1001", "Commando", "Rob Hubbard") +
    csdb_row("/MUSICIANS/L/Lft/Commando.sid", "1002", "Commando (remix)", "Linus &Aring;kesson") +
    csdb_row("/MUSICIANS/D/Daglish_Ben/Commando_Theme.sid", "1003", "Commando", "Ben Daglish");

TEST_F(DemoSourceTest, SidIsMatchedByItsHvscPathAmongTunesOfTheSameTitle) {
  csdb_search("Commando", COMMANDO_ROWS);
  for (const std::string id : {"1001", "1002", "1003"}) {
    csdb_answer(id, xml(csdb_record("Commando", {{"Party", "C64 Demo", "1988", csdb_shot(id)}})));
  }
  // Rob Hubbard wrote a row of the same name, but the file's place in the HVSC layout decides.
  const auto shot = source().find(
      sid("Commando_(2/3)", "Rob Hubbard", R"(D:\Music\C64Music\MUSICIANS\L\Lft\COMMANDO.sid)"));
  // The title is cleaned to "Commando" for the search. From the Windows path, the part after
  // C64Music matches the row of 1002 once backslashes and letter case are evened out, and that
  // outweighs the artist, who fits 1001.
  EXPECT_EQ(shot,
            PNG_SIGNATURE + "1002");

  // Search page, record, picture, and nothing else: the records of the rejected rows are never
  // fetched.
  EXPECT_THAT(csdb_.targets(), ElementsAre("/search/?seinsel=sids&search=Commando",
                                           "/webservice/?type=sid&id=1002&depth=2", "/gfx/1002"));
  const auto requests = csdb_.http.requests();
  EXPECT_EQ(requests[0].headers.at("accept"), "text/html");
  EXPECT_EQ(requests[1].headers.at("accept"), "application/xml");
  EXPECT_EQ(requests[2].headers.at("accept"), "image/*");
  for (const auto& r : requests) EXPECT_EQ(r.headers.at("user-agent"), USER_AGENT);
  // Every request waited for the shared throttle, 1.5 s after the one before.
  EXPECT_THAT(sleeps_, ElementsAre(1500ms, 1500ms));
}

TEST_F(DemoSourceTest, RowsAreChosenByFileAndComposerThenComposerAndName) {
  csdb_search("Commando", COMMANDO_ROWS);
  csdb_search("Lonely", csdb_row("/MUSICIANS/N/Nobody/Lonely.sid", "2001", "Lonely", "Nobody"));
  for (const std::string id : {"1001", "1002", "1003", "2001"}) {
    csdb_answer(id, xml(csdb_record("X", {{"Party", "C64 Demo", "1988", csdb_shot(id)}})));
  }
  struct Case {
    library::Track track;
    std::optional<std::string> id;
  };
  // In the first case 1001 and 1002 both have the right file name, and the composer settles it. In
  // the second no file name fits, so Daglish with the name "Commando" leads to 1003, although its
  // file is Commando_Theme.sid. An empty artist matches nobody, which leaves three rows and no
  // answer.
  const Case cases[] = {
      // Same file name, same composer written the other way round.
      {sid("Commando", "Hubbard, Rob", "/x/commando.SID"), "1001"},
      // Another file name: the composer and the tune's name decide.
      {sid("Commando", "Daglish_Ben", "/x/other.sid"), "1003"},
      // Rows by other composers only, and several of them: nothing.
      {sid("Commando", "Jeroen Tel", "/x/commando.sid"), std::nullopt},
      {sid("Commando", "", "/x/other.sid"), std::nullopt},
      // A single row is used whatever its author.
      {sid("Lonely", "Somebody Else", "/x/y.sid"), "2001"},
  };
  for (const auto& c : cases) {
    // The source and its sites are shared by all cases, so requests are counted from here. A hit
    // costs three, the search, the record and the picture, even when the same title was searched
    // before.
    const std::size_t before = csdb_.targets().size();
    const auto shot = source().find(c.track);
    const auto targets = csdb_.targets();
    if (c.id) {
      EXPECT_EQ(shot, PNG_SIGNATURE + *c.id) << c.track.artist;
      EXPECT_EQ(targets.size(), before + 3);
    } else {
      EXPECT_EQ(shot, std::nullopt) << c.track.artist;
      EXPECT_EQ(targets.size(), before + 1) << "only the search page";
    }
  }
}

TEST_F(DemoSourceTest, ReleaseChoiceNameFirstThenEarliestYearThenAddress) {
  // A single row is used whatever else it says, so every case below reaches record 7 and only the
  // choice of release varies.
  csdb_search("Commando", csdb_row("/GAMES/A-F/Commando.sid", "7", "Commando", "Rob Hubbard"));
  const std::string demo = csdb_shot("demo.png");
  const std::string crack = csdb_shot("crack.png");
  const std::string named = csdb_shot("named.png");
  const std::string music = csdb_shot("music.png");
  const std::string b = csdb_shot("b.png");
  const std::string a = csdb_shot("a.png");
  // Cutting the five letters of "https" and putting "http" in front gives the same host and port
  // under the wrong scheme.
  const std::string plain = "http" + csdb_.base().substr(5) + "/gfx/early.png";
  const std::string elsewhere = media_shot("early.png");
  struct Case {
    std::string name;
    std::string record;
    std::optional<std::string> chosen;  // the image name, or nothing
  };
  // "COMMANDO!" equals the tune's name once normalised and wins with 1990 over 1987, while
  // "Commando +3" keeps its 3 and does not count as the same name. An empty year element is
  // treated like a missing one. The year "nineteen" does no harm because music is discarded before
  // years are read, and spaces around a year or address are ignored.
  const Case cases[] = {
      {"earliest year",
       csdb_record("Commando", {{"Mega Demo", "C64 Demo", "1988", demo},
                                {"Commando +3", "C64 Crack", "1987", crack}}),
       "crack.png"},
      {"a release named like the tune wins",
       csdb_record("Commando", {{"Mega Demo", "C64 Demo", "1988", demo},
                                {"Commando +3", "C64 Crack", "1987", crack},
                                {"COMMANDO!", "C64 Intro", "1990", named}}),
       "named.png"},
      {"music is never used",
       csdb_record("Commando",
                   {{"Hits", "C64 Music", "1980", music}, {"Mega Demo", "C64 Demo", "1988", demo}}),
       "demo.png"},
      {"only music", csdb_record("Commando", {{"Commando", "C64 Music", "1980", music}}),
       std::nullopt},
      {"addresses that are not https on the CSDb host",
       csdb_record("Commando", {{"Early", "C64 Demo", "1970", plain},
                                {"Early", "C64 Demo", "1970", elsewhere},
                                {"Early", "C64 Demo", "1970", "/gfx/early.png"},
                                {"Early", "C64 Demo", "1970", ""},
                                {"Mega Demo", "C64 Demo", "1988", demo}}),
       "demo.png"},
      {"a missing year comes last",
       csdb_record("Commando", {{"Undated", "C64 Demo", "", demo},
                                {"Late", "C64 Demo", "<![CDATA[]]>", crack},
                                {"Late", "C64 Demo", "1999", b}}),
       "b.png"},
      {"same year: address order",
       csdb_record("Commando", {{"X", "C64 Demo", "1990", b}, {"Y", "C64 Game", "1990", a}}),
       "a.png"},
      {"a bad year on a release never used",
       csdb_record("Commando", {{"Hits", "C64 Music", "nineteen", music},
                                {"Mega Demo", "C64 Demo", " 1988\n", "\n  " + demo + "  "}}),
       "demo.png"},
      {"no releases", csdb_record("Commando", {}), std::nullopt},
      {"no SID element",
       "<CSDbData><Release><ScreenShot>" + demo + "</ScreenShot></Release></CSDbData>",
       std::nullopt},
      {"not XML", "<CSDbData><SID><Name>Commando</Name><UsedIn><Release>", std::nullopt},
      {"not even text", std::string("\x00\xff\xfe<<", 5), std::nullopt},
  };
  for (const auto& c : cases) {
    // Replaces the record of the previous case, since path and query are the same.
    csdb_answer("7", xml(c.record));
    const std::size_t before = csdb_.targets().size();
    const auto shot = source().find(sid("Commando", "Rob Hubbard"));
    if (c.chosen) {
      EXPECT_EQ(shot, PNG_SIGNATURE + *c.chosen) << c.name;
    } else {
      EXPECT_EQ(shot, std::nullopt) << c.name;
      // Two requests, the search page and the record, show that no picture was tried when no
      // release qualified.
      EXPECT_EQ(csdb_.targets().size(), before + 2) << c.name << ": no image asked for";
    }
  }
  // One record offered a picture on the media host. It has a route there, so only the host check
  // kept it from being fetched.
  EXPECT_THAT(media_.targets(), IsEmpty());
}

// Here the unreadable year belongs to a release that could be used, so the whole answer is
// refused. The same kind of year on a music release is ignored in the test above.
TEST_F(DemoSourceTest, AYearThatIsNotANumberFailsLikeAnUndecodableAnswer) {
  csdb_search("Commando", csdb_row("/GAMES/A-F/Commando.sid", "7", "Commando", "Rob Hubbard"));
  csdb_answer("7", xml(csdb_record("Commando", {{"Party", "C64 Demo", "198x", csdb_shot("a")}})));
  EXPECT_THROW(source().find(sid("Commando", "Rob Hubbard")), BadAnswer);
}

// Length is measured after cleaning and in characters, not bytes: "mod.x" leaves "x", "(2/5)"
// leaves nothing, and the two bytes C3 A9 are one letter.
TEST_F(DemoSourceTest, TitlesShorterThanTwoCharactersSendNothing) {
  for (const std::string title : {"A", "mod.x", "   ", "(2/5)", "\xc3\xa9", ""}) {
    EXPECT_EQ(source().find(sid(title, "Rob Hubbard")), std::nullopt);
    EXPECT_EQ(source().find(module(title, "Captain")), std::nullopt);
  }
  // The check comes before any network work, so neither site is asked and, as the next line shows,
  // the throttle is not used.
  EXPECT_EQ(csdb_.http.request_count() + demozoo_.http.request_count(), 0u);
  EXPECT_THAT(sleeps_, IsEmpty());
}

// Piece 11 fits both title and author; 12 has another author and 13 another title. Its page names
// three productions, which are tried in order until one gives a picture.
TEST_F(DemoSourceTest, ModuleScreenshotComesFromAProductionThatFeaturesIt) {
  demozoo_search("space debris", "music",
                 R"([{"id":11,"title":"Space Debris","author_nicks":[{"name":"Captain"}]},
                     {"id":12,"title":"Space Debris","author_nicks":[{"name":"Jester"}]},
                     {"id":13,"title":"Space Debris II","author_nicks":[{"name":"captain"}]}])");
  demozoo_.routes.add("/music/11/", {},
                      html(music_page(R"(<ul><li><a href="/productions/501/">Disk</a></li>
<li><a href="/productions/502/">Demo</a></li><li><a href="/productions/503/">Other</a></li>)")));
  // The supertype is right and the picture is on the media host, so it is the type "Musicdisk"
  // alone that rules this production out.
  demozoo_production("501", production("production", "Musicdisk",
                                       R"({"standard_url":")" + media_shot("501.png") + "\"}"));
  // The first screenshot is on another host and is skipped. The second has an empty standard_url,
  // so its original_url is used instead.
  demozoo_production("502", production("production", "Demo",
                                       R"({"standard_url":"https://elsewhere.test/s.png"},
                                          {"standard_url":"","original_url":")" +
                                           media_shot("o/502.png") + "\"}"));

  const auto shot = source().find(module("mod.space_debris", "Markus Kaarlonen (Captain)"));
  EXPECT_EQ(shot,
            PNG_SIGNATURE + "o/502.png");
  // The targets are recorded in decoded form, hence the space in the title. Production 503 has no
  // route and is not asked for, because 502 already gave a picture.
  EXPECT_THAT(demozoo_.targets(),
              ElementsAre("/api/v1/productions/?title=space debris&supertype=music", "/music/11/",
                          "/api/v1/productions/501/", "/api/v1/productions/502/"));
  EXPECT_THAT(media_.targets(), ElementsAre("/screens/o/502.png"));
  const auto requests = demozoo_.http.requests();
  EXPECT_EQ(requests[0].headers.at("accept"), "application/json");
  EXPECT_EQ(requests[1].headers.at("accept"), "text/html");
  EXPECT_EQ(media_.http.requests()[0].headers.at("accept"), "image/*");
  // Four requests to Demozoo and one to the media host share the throttle; the first goes out at
  // once and the other four wait.
  EXPECT_EQ(sleeps_.size(), 4u);
}

TEST_F(DemoSourceTest, MusicPageWithoutFeaturedInFallsBackToTheProductionSearch) {
  // One result by an unknown author is still used.
  demozoo_search("Cool Tune", "music", R"([{"id":21,"author_nicks":[{"name":"Someone"}]}])");
  // An empty argument leaves out the Featured in panel, but the page still has production links
  // under Credits and Comments. Neither may be followed, as the request list below shows.
  demozoo_.routes.add("/music/21/", {}, html(music_page("")));
  demozoo_search("Cool Tune", "production", R"([
      {"id":601,"platforms":[{"name":"Amiga OCS/ECS"}],"types":[{"name":"Demo"}]},
      {"id":602,"platforms":[{"name":"Windows"}],"types":[{"name":"Demo"}]},
      {"id":603,"platforms":[{"name":"Amiga AGA"}],"types":[{"name":"Music Disk"}]}])");
  // Of the three results only 601 is both for the Amiga and of a good type: 602 is for Windows and
  // 603 is a music disk. A single remaining candidate is taken.
  demozoo_production("601", production("production", "Demo",
                                       R"({"standard_url":")" + media_shot("601.png") + "\"}"));

  EXPECT_EQ(source().find(module("Cool_Tune.xm", "Captain")),
            PNG_SIGNATURE + "601.png");
  EXPECT_THAT(demozoo_.targets(),
              ElementsAre("/api/v1/productions/?title=Cool Tune&supertype=music", "/music/21/",
                          "/api/v1/productions/?title=Cool Tune&supertype=production",
                          "/api/v1/productions/601/"));
}

TEST_F(DemoSourceTest, ProductionSearchWithTwoAmigaDemosGivesNothing) {
  // Two pieces by unknown authors: no music page is read.
  demozoo_search("Cool Tune", "music",
                 R"([{"id":21,"author_nicks":[]},{"id":22,"author_nicks":[{"name":"X"}]}])");
  // Both results are Amiga productions of a good type, so the search cannot tell them apart. The
  // source gives up without asking for either one.
  demozoo_search("Cool Tune", "production", R"([
      {"id":601,"platforms":[{"name":"Amiga OCS/ECS"}],"types":[{"name":"Demo"}]},
      {"id":602,"platforms":[{"name":"Amiga AGA"}],"types":[{"name":"Intro"}]}])");
  EXPECT_EQ(source().find(module("Cool Tune", "Captain")), std::nullopt);
  EXPECT_THAT(demozoo_.targets(),
              ElementsAre("/api/v1/productions/?title=Cool Tune&supertype=music",
                          "/api/v1/productions/?title=Cool Tune&supertype=production"));
  EXPECT_THAT(media_.targets(), IsEmpty());
}

TEST_F(DemoSourceTest, OnlyGoodProductionsWithAScreenshotOnTheMediaHostCount) {
  demozoo_search("Cool Tune", "music", "[]");
  // The id is a string here and a number in the other tests; both forms lead to the same
  // production address.
  demozoo_search("Cool Tune", "production",
                 R"([{"id":"601","platforms":[{"name":"Amiga"}],"types":[{"name":"Demo"}]}])");
  const std::string good = R"({"standard_url":")" + media_shot("good.png") + "\"}";
  const std::string plain = R"({"standard_url":"http)" + media_.base().substr(5) + "/x.png\"}";
  const std::string on_api = R"({"standard_url":")" + demozoo_.base() + "/x.png\"}";
  // Unsuitable addresses are passed over until a good one is found, so their presence does no harm
  // in the second case. Supertype, type and screenshot must all fit. Lists replaced by an object
  // or a string, and answers that are no object, count as no screenshot and do not throw.
  const std::pair<std::string, bool> cases[] = {
      {production("production", "Demo", good), true},
      {production("production", "Demo", plain + "," + on_api + ",{}," + good), true},
      {production("music", "Demo", good), false},
      {production("production", "Musicdisk", good), false},
      {production("production", "Demo", plain + "," + on_api), false},
      {R"({"supertype":"production","types":[{"name":"Demo"}],"screenshots":{"a":1}})", false},
      {R"({"supertype":"production","types":"Demo","screenshots":[)" + good + "]}", false},
      {"[1,2,3]", false},
      {"null", false},
  };
  for (const auto& [body, found] : cases) {
    demozoo_production("601", body);
    const auto shot = source().find(module("Cool Tune", "Captain"));
    EXPECT_EQ(shot.has_value(), found) << body;
    if (found) {
      EXPECT_EQ(shot,
                PNG_SIGNATURE + "good.png");
    }
  }
}

TEST_F(DemoSourceTest, OddAnswersGiveNoScreenshotNeverACrash) {
  // Not UTF-8: the page is read with its bad bytes replaced.
  csdb_search("Oddity", "<tr><td>\xff\xfe\x80</td></tr>" +
                            csdb_row("/MUSICIANS/J/J\xf6rg/Oddity.sid", "3", "Odd\xe9", "J\xf6rg"));
  csdb_answer("3", xml(csdb_record("Odd", {{"Party", "C64 Demo", "1988", csdb_shot("3")}})));
  // The stray byte in the author is replaced when the page is read, and the row still comes
  // through. As the only row on the page it is used.
  EXPECT_EQ(source().find(sid("Oddity", "Jörg")),
            PNG_SIGNATURE + "3");

  // JSON of other shapes.
  demozoo_search("Shapes", "music", R"({"id":1})");
  // The music search answered with an object where a list belongs, so the lookup moves on to this
  // search. Its single result is an Amiga demo, but a negative id cannot be used.
  demozoo_.routes.add("/api/v1/productions/", {{"title", "Shapes"}, {"supertype", "production"}},
                      json(R"({"results":[{"id":-5,"platforms":[{"name":"Amiga"}],)"
                           R"("types":[{"name":"Demo"}]}]})"));
  EXPECT_EQ(source().find(module("Shapes", "Captain")), std::nullopt);
  // Replaces the first music answer. Two entries name the right author but have ids that are not
  // whole numbers, one of them text that would change the request path; the others have the wrong
  // shape.
  demozoo_.routes.add("/api/v1/productions/", {{"title", "Shapes"}, {"supertype", "music"}},
                      json(R"({"results":[{"id":1.5,"author_nicks":[{"name":"Captain"}]},)"
                           R"({"id":"../../x","author_nicks":[{"name":"Captain"}]},)"
                           R"({"author_nicks":"Captain"},7,null]})"));
  EXPECT_EQ(source().find(module("Shapes", "Captain")), std::nullopt);
  for (const auto& target : demozoo_.targets()) {
    EXPECT_FALSE(target.starts_with("/music/")) << target;
  }
}

TEST_F(DemoSourceTest, FailuresPassToTheCaller) {
  // Returns the HTTP status carried by the exception, or 0 when nothing was thrown. Other
  // exceptions pass through and fail the test. The 0L gives both returns the same type, which a
  // lambda with a deduced return type requires.
  const auto status_of = [this](const library::Track& t) {
    try {
      source().find(t);
    } catch (const platform::HttpStatusError& e) {
      return e.status();
    }
    return 0L;
  };
  csdb_.routes.add("/search/", {{"search", "Busy"}}, FakeReply::text(503, "busy"));
  csdb_.routes.add("/search/", {{"search", "Limited"}}, FakeReply::text(429, "slow down"));
  // Without a supertype the route matches both kinds of search, so the very first request already
  // gets the 410.
  demozoo_.routes.add("/api/v1/productions/", {{"title", "Gone"}}, FakeReply::text(410, "gone"));
  EXPECT_EQ(status_of(sid("Busy", "A")), 503);
  EXPECT_EQ(status_of(sid("Limited", "A")), 429);
  EXPECT_EQ(status_of(module("Gone", "A")), 410);

  // An answer that cannot be decoded.
  demozoo_.routes.add("/api/v1/productions/", {{"title", "Garbled"}},
                      html("<html>maintenance</html>"));
  EXPECT_THROW(source().find(module("Garbled", "A")), BadAnswer);
  // An answer nested 100,000 levels deep: refused before anything copies it, level by level.
  demozoo_.routes.add("/api/v1/productions/", {{"title", "Deep"}},
                      json(R"({"results":[{"id":1,"deep":)" + std::string(100000, '[') +
                           std::string(100000, ']') + "}]}"));
  EXPECT_THROW(source().find(module("Deep", "A")), BadAnswer);

  // A dropped connection, and an answer past 10 MiB.
  FakeReply dropped;
  dropped.drop = true;
  csdb_.routes.add("/search/", {{"search", "Dropped"}}, dropped);
  csdb_.routes.add("/search/", {{"search", "Huge"}}, html(std::string(11 * 1024 * 1024, ' ')));
  EXPECT_THROW(source().find(sid("Dropped", "A")), platform::TransferError);
  // EXPECT_THROW checks only the type, and a dropped connection throws the same one. The kind has
  // to be read from the caught exception to show that size was the cause: 11 MiB against a limit
  // of 10.
  try {
    source().find(sid("Huge", "A"));
    ADD_FAILURE() << "a page past 10 MiB was accepted";
  } catch (const platform::TransferError& e) {
    EXPECT_EQ(e.kind(), platform::TransferError::Kind::too_large);
  }

  // A screenshot found but not downloadable.
  csdb_search("Shot", csdb_row("/A/Shot.sid", "5", "Shot", "A"));
  // The record points to a picture without a route, so the download first meets a 404, then a
  // dropped connection, then an empty body. All three surface as ImageUnavailable, unlike the same
  // failures on a search page, which keep their own exception types.
  csdb_answer(
      "5",
      xml(csdb_record("Shot", {{"Party", "C64 Demo", "1988", csdb_.base() + "/gfx/missing.png"}})));
  EXPECT_THROW(source().find(sid("Shot", "A")), ImageUnavailable);
  csdb_.routes.add("/gfx/missing.png", {}, dropped);
  EXPECT_THROW(source().find(sid("Shot", "A")), ImageUnavailable);
  csdb_.routes.add("/gfx/missing.png", {}, FakeReply::text(200, "", "image/png"));
  EXPECT_THROW(source().find(sid("Shot", "A")), ImageUnavailable);
}

TEST_F(DemoSourceTest, UntrustedCertificateIsRefused) {
  // A separate source is needed because the fixture's own is set up with the authority's file. The
  // search route is still added, so an accepted connection would find a page to read.
  DemoSource untrusting(throttle_, options(false));
  csdb_search("Commando", COMMANDO_ROWS);
  try {
    untrusting.find(sid("Commando", "Rob Hubbard"));
    ADD_FAILURE() << "a certificate of an unknown authority was accepted";
  } catch (const platform::TransferError& e) {
    EXPECT_EQ(e.kind(), platform::TransferError::Kind::connection) << e.what();
  }
  // The connection ended at the HTTPS front, before any request was passed to the plain server
  // behind it.
  EXPECT_EQ(csdb_.http.request_count(), 0u);
}

}  // namespace
}  // namespace corvane::covers
