/*
 * Checks the text handling behind the demo screenshot lookup: cleaning titles, comparing names,
 * judging production types, decoding HTML references, and reading tune rows and production links
 * from pages. The functions are called directly on strings, without a server or shared state, so
 * the tests can run in any order. Small rules are tested as tables of input and expected result,
 * with the input printed on failure. The page readers also get broken markup, bytes that are not
 * UTF-8 and pages of ten megabytes, for which they must return few or no results rather than fail.
 */
#include "covers/demo_pages.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "covers/demo_source.hpp"

namespace corvane::covers {

// GoogleTest finds this function through the argument's namespace, so it must stay outside the
// unnamed namespace below. A failed row comparison then shows the four fields.
void PrintTo(const CsdbRow& row, std::ostream* os) {
  *os << "{" << row.path << ", " << row.id << ", " << row.name << ", " << row.author << "}";
}

namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::SizeIs;

// Given without a scheme, and matched with letter case ignored. A row's path is what follows this
// text, so it begins with a slash.
constexpr std::string_view MIRROR = "www.hvsc.test/C64Music";

// One known format mark may go from the front and one from the end, as "sng.Name.s3m" gives
// "Name". The ending is looked for before the subsong marker is cut, so "tune.xm (2/5)" keeps its
// ".xm". A marker needs both numbers, and a title made only of marks becomes empty.
TEST(CleanTitle, RemovesFormatMarksSubsongMarkersAndUnderscores) {
  const std::pair<std::string, std::string> cases[] = {
      {"mod.space_debris", "space debris"},
      {"Cool_Tune.xm", "Cool Tune"},
      {"Cool Tune (2/5)", "Cool Tune"},
      {"tune.xm (2/5)", "tune.xm"},  // the extension goes before the marker
      {"  MOD.Foo.MOD  ", "Foo"},
      {"Song (sub 3/10)", "Song"},
      {"Song (Subtune 1 / 12)", "Song"},
      {"Song(song 2/3)", "Song"},
      {"Song (2/)", "Song (2/)"},
      {"Intro (remix)", "Intro (remix)"},
      {"Tune.fc14", "Tune"},
      {"tune.FC", "tune"},
      {"tune.fcx", "tune.fcx"},
      {"sng.Name.s3m", "Name"},
      {"modern.tune", "modern.tune"},
      {"a__b\t \n c ", "a b c"},
      {"xm.", ""},
      {"(2/5)", ""},
      {"", ""},
  };
  for (const auto& [title, cleaned] : cases) EXPECT_EQ(clean_title(title), cleaned) << title;
}

// References are decoded and case is folded before other characters are dropped: "ß" folds to "ss"
// and survives, while "ü" has no ASCII form and disappears, so "J&uuml;rgen" and "Jürgen" both
// give "jrgen".
TEST(DemoNames, NormKeepsFoldedLettersAndDigitsAfterDecodingReferences) {
  const std::pair<std::string, std::string> cases[] = {
      {"Rob Hubbard", "robhubbard"}, {"Tom &amp; Jerry", "tomjerry"},
      {"STRASSE", "strasse"},        {"Straße", "strasse"},
      {"J&uuml;rgen", "jrgen"},      {"Jürgen", "jrgen"},
      {"&#65;&#x42;1", "ab1"},       {"!!!", ""},
  };
  for (const auto& [name, norm] : cases) EXPECT_EQ(_norm(name), norm) << name;
}

// "Captain" matches because its normal form is contained in "markuskaarlonencaptain". "DJ Ox" and
// "Ox DJ" become "djox" and "oxdj", neither within the other, and their words are too short to
// count. A name that normalises to nothing matches nobody, not even itself. Both argument orders
// are checked, since the rule must be symmetric.
TEST(DemoNames, SamePersonByWholeNameContainedNameOrSharedWord) {
  struct Case {
    std::string a, b;
    bool same;
  };
  const Case cases[] = {
      {"Hubbard_Rob", "Rob Hubbard", true},             // surname first, joined by an underscore
      {"Markus Kaarlonen (Captain)", "Captain", true},  // a handle alone
      {"Tel, Jeroen", "Jeroen Tel", true},
      {"ROB HUBBARD", "rob hubbard", true},
      {"Rob Hubbard", "Ben Daglish", false},
      {"DJ Ox", "Ox DJ", false},  // words of two letters do not count
      {"", "Rob", false},
      {"Rob", "", false},
      {"!!!", "!!!", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(_same_person(c.a, c.b), c.same) << c.a << " / " << c.b;
    EXPECT_EQ(_same_person(c.b, c.a), c.same) << c.b << " / " << c.a;
  }
}

// A bad word outweighs a good one: "Demo Tool" and "Intro Pack" are refused in spite of their
// first words. An empty type has no good word and is refused too.
TEST(DemoNames, GoodTypesContainAGoodWordAndNoBadOne) {
  const std::pair<std::string, bool> cases[] = {
      {"C64 Demo", true},
      {"C64 Crack", true},
      {"C64 Crack intro", true},
      {"Game", true},
      {"TRACKMO", true},
      {"Invitation", true},
      {"Dentro", true},
      {"C64 Music", false},
      {"Amiga Musicdisk", false},
      {"Demo Tool", false},
      {"C64 Diskmag", false},
      {"Intro Pack", false},
      {"C64 Graphics Collection", false},
      {"", false},
  };
  for (const auto& [type, good] : cases) EXPECT_EQ(_good(type), good) << type;
}

// A numeric reference may lack its semicolon, as "&#100" gives "d", but a named one may not, so
// "&amp" followed by a space stays as it is. Zero, a surrogate and a number beyond Unicode each
// become U+FFFD; unknown names are left alone.
TEST(HtmlReferences, DecodesNumericAndNamedReferences) {
  const std::pair<std::string, std::string> cases[] = {
      {"Tom &amp; Jerry", "Tom & Jerry"},
      {"&#65;&#x42;&#X63;&#100", "ABcd"},
      {"&Aring;kesson &eacute;t&eacute;", "Åkesson été"},
      {"&lt;b&gt; &quot;x&quot; &apos;", "<b> \"x\" '"},
      {"&unknown; &amp &#; & alone", "&unknown; &amp &#; & alone"},
      {"&#0;&#xD800;&#99999999999;", "\uFFFD\uFFFD\uFFFD"},
  };
  for (const auto& [text, decoded] : cases) {
    EXPECT_EQ(decode_html_references(text), decoded) << text;
  }
}

TEST(CsdbRows, ReadsRowsLetterCaseIgnoredAcrossLineEnds) {
  const std::string page = R"(<html><body><table>
<tr><td><a href="https://www.hvsc.test/C64Music/MUSICIANS/H/Hubbard_Rob/Commando.sid"><img src="/gfx/sid.png"></a></td>
<td><a href="/sid/?id=1001">Commando</a> by Rob Hubbard</td></tr>
<tr><td><A HREF="HTTPS://WWW.HVSC.TEST/C64MUSIC/MUSICIANS/L/Lft/Commando.SID"
 class="dl"
><IMG SRC="/gfx/sid.png"></A></td>
<td><A class="t" HREF="/sid/?id=1002">Commando &amp; Co</A>
  BY
 Linus &Aring;kesson  </td></tr>
<tr><td><a href="https://www.hvsc.test/C64Music/DOCUMENTS/readme.txt">not a tune</a></td></tr>
<tr><td><a href="https://www.hvsc.test/C64Music/GAMES/Tom_&amp;_Jerry.sid">x</a>
<a href="/sid/?id=abc">Broken id</a> by Nobody
<a href="/sid/?id=1003">No author</a><br>
<a href="/sid/?id=1004">Tom &amp; Jerry</a> by Unknown<br></td></tr>
<tr><td><a href="https://www.hvsc.test/C64Music/MUSICIANS/X/Last.sid">x</a>
<a href="/sid/?id=1005">Last</a> by)";
  // References are decoded in the path but kept in name and author. For the Tom_&_Jerry tune, the
  // link with id "abc" and the one without "by" are passed over, and 1004 is taken. An author ends
  // at the next tag or at the end of the page, which leaves the last one empty.
  EXPECT_THAT(csdb_rows(page, MIRROR),
              ElementsAre(CsdbRow{"/MUSICIANS/H/Hubbard_Rob/Commando.sid", "1001", "Commando",
                                  "Rob Hubbard"},
                          CsdbRow{"/MUSICIANS/L/Lft/Commando.SID", "1002", "Commando &amp; Co",
                                  "Linus &Aring;kesson"},
                          CsdbRow{"/GAMES/Tom_&_Jerry.sid", "1004", "Tom &amp; Jerry", "Unknown"},
                          CsdbRow{"/MUSICIANS/X/Last.sid", "1005", "Last", ""}));
}

// A row needs a complete tune address on the mirror and, after it, a whole sid link followed by
// "by". Each page here breaks one of these conditions or has no links at all.
TEST(CsdbRows, PagesOfOtherShapesGiveNoRows) {
  const std::string cases[] = {
      "",
      "<html><body>No tunes found.</body></html>",
      // A link to another mirror, a path that is not a tune, an unterminated address.
      R"(<a href="https://other.test/C64Music/A.sid">x</a><a href="/sid/?id=1">A</a> by B)",
      R"(<a href="https://www.hvsc.test/C64Music/A.prg">x</a><a href="/sid/?id=1">A</a> by B)",
      R"(<a href="https://www.hvsc.test/C64Music/A.sid)",
      // Sid links that are not whole: no closing tag, no "by", no id, no end of tag.
      R"(<a href="https://www.hvsc.test/C64Music/A.sid">x</a><a href="/sid/?id=1">A by B)",
      R"(<a href="https://www.hvsc.test/C64Music/A.sid">x</a><a href="/sid/?id=1">A</a> from B)",
      R"(<a href="https://www.hvsc.test/C64Music/A.sid">x</a><a href="/sid/?id=">A</a> by B)",
      R"(<a href="https://www.hvsc.test/C64Music/A.sid">x</a><a href="/sid/?id=1")",
      // The sid link before the tune's address does not belong to it.
      R"(<a href="/sid/?id=1">A</a> by B <a href="https://www.hvsc.test/C64Music/A.sid">x</a>)",
      // Bytes that are not UTF-8.
      "\xff\xfe<a href=\"https://www.hvsc.test/C64Music/\xc3\x28.sid\x80",
  };
  for (const auto& page : cases) EXPECT_THAT(csdb_rows(page, MIRROR), IsEmpty()) << page;
}

TEST(CsdbRows, KeepsTheFirstThirtyRows) {
  std::string page;
  for (int i = 0; i < 40; ++i) {
    page += "<a href=\"https://www.hvsc.test/C64Music/T" + std::to_string(i) +
            ".sid\">x</a> <a href=\"/sid/?id=" + std::to_string(i) + "\">T</a> by A\n";
  }
  const auto rows = csdb_rows(page, MIRROR);
  ASSERT_THAT(rows, SizeIs(30));
  // Ids count from 0, so the thirtieth row has id 29.
  EXPECT_EQ(rows.back().id, "29");
}

// Pages of ten megabytes built to make a backtracking matcher go quadratic: each is read in one
// pass (a quadratic scan would not end within the test's time limit).
TEST(CsdbRows, HugePagesOfRepeatedNearMatchesEndInOnePass) {
  const std::size_t size = 10 * 1024 * 1024;
  // Appends whole units until the size is reached, so the page can run past it by less than one
  // unit; the reserve covers that.
  const auto repeated = [size](std::string_view unit) {
    std::string page;
    page.reserve(size + unit.size());
    while (page.size() < size) page += unit;
    return page;
  };
  const std::string pages[] = {
      repeated(R"(<a href="https://www.hvsc.test/C64Music/A.sid"><a href="/sid/?id=1">x)"),
      repeated(R"(www.hvsc.test/C64Music/a.sid" > <a href="/sid/?id=1" )"),
      R"(<a href="https://www.hvsc.test/C64Music/A.sid">)" + repeated(R"(<a href="/sid/?id=1")"),
      R"(<a href="https://www.hvsc.test/C64Music/A.sid">)" +
          repeated(R"(<a href="/sid/?id=1">A</a> b)"),
      repeated("www.hvsc.test/C64Musi"),
  };
  for (const auto& page : pages) EXPECT_THAT(csdb_rows(page, MIRROR), IsEmpty());
  // And a page made only of rows still gives its first thirty.
  const std::string rows = repeated(
      "<a href=\"https://www.hvsc.test/C64Music/A.sid\">x</a><a href=\"/sid/?id=7\">A</a> by B ");
  EXPECT_THAT(csdb_rows(rows, MIRROR), SizeIs(30));
}

TEST(FeaturedIn, ProductionsOfTheFeaturedInPartOnlyInOrderWithoutRepeats) {
  const std::string credits =
      R"(<div class="panel"><h2 class="panel__title">Credits</h2><a href="/productions/1/">x</a>)";
  const std::string featured =
      R"(<div class="panel"><h2 class="panel__title">Featured in</h2><ul>
<li><a href="/productions/501/">A</a></li><li><a href="/productions/501/">A again</a></li>
<li><a href="/productions/12x/">bad</a></li><li><a href="/productions/">none</a></li>
<li><a href="/productions/502/">B</a></li>)";
  const std::string comments =
      R"(<div class="panel"><h2 class="panel__title">Comments</h2><a href="/productions/503/">)";
  // The Comments panel ends the part, so 503 is left out, as is the credits link before it. The
  // repeated 501 counts once, and "12x" and the empty id are skipped because they are not numbers.
  EXPECT_THAT(featured_production_ids(credits + featured + comments), ElementsAre("501", "502"));
  // Without a later panel the part runs to the end of the page; three at most.
  EXPECT_THAT(featured_production_ids(featured +
                                      R"(<a href="/productions/503/">C</a>
<a href="/productions/504/">D</a>)"),
              ElementsAre("501", "502", "503"));
  EXPECT_THAT(featured_production_ids(credits + comments), IsEmpty());
  // The heading is the last thing on the page, so the search must cope with nothing following it.
  EXPECT_THAT(featured_production_ids(std::string(10 * 1024 * 1024, 'x') + "Featured in"),
              IsEmpty());
}

}  // namespace
}  // namespace corvane::covers
