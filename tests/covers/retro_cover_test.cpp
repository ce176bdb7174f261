/*
 * Checks the generated SVG covers as text: the colours and label of each kind, the cutting and
 * escaping of the title and codec, and that equal input gives equal output. Two regex helpers pull
 * the stripes and the centred texts out of the document in order, and the tests compare those
 * lists with expected values. The patterns spell out attribute order and spacing, so a harmless
 * change of the markup in retro_cover also needs a change here.
 */
#include "covers/retro_cover.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <regex>

namespace corvane::covers {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;

struct Text {
  std::string y, size, fill, content;
};

// The rectangles of the stripe band as (y, fill), in document order.
std::vector<std::pair<int, std::string>> stripes(const std::string& svg) {
  // The fixed x, width and height keep the background and the frame out of the matches. Static, so
  // the pattern is compiled once.
  static const std::regex rect(
      R"re(<rect x="0" y="(\d+)" width="600" height="18" fill="(#[0-9a-f]{6})"/>)re");
  std::vector<std::pair<int, std::string>> out;
  for (std::sregex_iterator it(svg.begin(), svg.end(), rect), end; it != end; ++it) {
    out.emplace_back(std::stoi((*it)[1]), (*it)[2]);
  }
  return out;
}

std::vector<Text> texts(const std::string& svg) {
  // The loose parts let through attributes that only some texts have, such as font-weight and
  // fill-opacity. The content is captured still escaped, and may be empty.
  static const std::regex text(
      R"re(<text x="300" y="(\d+)" font-family="Consolas,monospace" font-size="(\d+)"[^>]*? )re"
      R"re(fill="(#[0-9a-f]{6})"[^>]*text-anchor="middle">([^<]*)</text>)re");
  std::vector<Text> out;
  for (std::sregex_iterator it(svg.begin(), svg.end(), text), end; it != end; ++it) {
    out.push_back({(*it)[1], (*it)[2], (*it)[3], (*it)[4]});
  }
  return out;
}

TEST(RetroCover, DrawsThePaletteOfEachKind) {
  struct Case {
    std::string kind;
    std::string background, foreground, label;
    std::vector<std::string> stripe_colours;
  };
  // "stream" shares the palette of "game", and "amiga" that of "module".
  const Case cases[] = {
      {"sid", "#352879", "#6c5eb5", "COMMODORE 64", {"#6c5eb5"}},
      {"game", "#1d1d24", "#e60012", "VIDEO GAME", {"#e60012", "#0a64c8", "#ffd400"}},
      {"stream", "#1d1d24", "#e60012", "VIDEO GAME", {"#e60012", "#0a64c8", "#ffd400"}},
      {"midi", "#0b3d2e", "#8fd14f", "GENERAL MIDI", {"#8fd14f", "#ffffff"}},
      {"module", "#0055aa", "#ffffff", "AMIGA MODULE", {"#ff8800", "#ffffff", "#000020"}},
      {"amiga", "#0055aa", "#ffffff", "AMIGA MODULE", {"#ff8800", "#ffffff", "#000020"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kind);
    const std::string svg = retro_cover(c.kind, "Album", "FMT");
    EXPECT_TRUE(svg.starts_with("<svg xmlns=\"http://www.w3.org/2000/svg\""));
    EXPECT_THAT(svg, HasSubstr("viewBox=\"0 0 600 600\""));
    EXPECT_TRUE(svg.ends_with("</svg>"));
    EXPECT_THAT(svg, HasSubstr("<rect x=\"0\" y=\"0\" width=\"600\" height=\"600\" fill=\"" +
                               c.background + "\"/>"));
    EXPECT_THAT(svg, HasSubstr("<rect x=\"30\" y=\"30\" width=\"540\" height=\"540\" "
                               "fill=\"none\" stroke=\"" +
                               c.foreground + "\" stroke-width=\"6\"/>"));
    std::vector<std::pair<int, std::string>> expected;
    for (std::size_t i = 0; i < c.stripe_colours.size(); ++i) {
      // Stripes are 18 high and start 26 apart, so three of them sit at 300, 326 and 352 with gaps
      // of 8.
      expected.emplace_back(300 + 26 * static_cast<int>(i), c.stripe_colours[i]);
    }
    EXPECT_THAT(stripes(svg), ElementsAreArray(expected));

    const auto t = texts(svg);
    ASSERT_EQ(t.size(), 3u);
    // The fields are joined to compare them at once: "200120" is y 200 with size 120, and "46034"
    // below is y 460 with size 34.
    EXPECT_EQ(t[0].y + t[0].size + t[0].fill + t[0].content, "200120" + c.foreground + "FMT");
    EXPECT_THAT(svg, HasSubstr("font-weight=\"bold\" fill=\"" + c.foreground));
    EXPECT_EQ(t[1].y + t[1].size + t[1].fill + t[1].content, "46034#ffffff" + c.label);
    EXPECT_EQ(t[2].y + t[2].size + t[2].fill + t[2].content, "52026#ffffffAlbum");
    EXPECT_THAT(svg, HasSubstr("fill-opacity=\".75\" text-anchor=\"middle\">Album<"));
  }
}

TEST(RetroCover, CutsTextsByCharactersAndEscapesThem) {
  const std::string forty = "0123456789abcdefghijklmnopqrstuvwxyzABCD";
  // Texts come in the order codec, label, title; at() throws if one is missing.
  auto title_of = [](const std::string& svg) { return texts(svg).at(2).content; };
  auto codec_of = [](const std::string& svg) { return texts(svg).at(0).content; };

  EXPECT_EQ(title_of(retro_cover("sid", forty, "PSID")), forty.substr(0, 28));
  EXPECT_EQ(codec_of(retro_cover("sid", "x", "Protracker")), "Protra");
  // Characters, not bytes: 30 two-byte letters keep 28 of them, none cut in half.
  std::string accents;
  for (int i = 0; i < 30; ++i) accents += "é";
  EXPECT_EQ(title_of(retro_cover("module", accents, "MOD")), accents.substr(0, 56));
  EXPECT_EQ(codec_of(retro_cover("module", "x", "ÄÖÜäöüß")), "ÄÖÜäöü");

  EXPECT_EQ(title_of(retro_cover("sid", "Tom & Jerry <\"live\"> 'x'", "SID")),
            "Tom &amp; Jerry &lt;&quot;live&quot;&gt; &apos;x&apos;");
  // Escaping comes after the cut: an ampersand at the edge is never split.
  EXPECT_EQ(title_of(retro_cover("sid", std::string(27, 'a') + "&&", "SID")),
            std::string(27, 'a') + "&amp;");
  // Six characters are kept, "<b>&</", and only then escaped.
  EXPECT_EQ(codec_of(retro_cover("game", "x", "<b>&</b>")), "&lt;b&gt;&amp;&lt;/");

  // Empty texts and bytes that are not text still give a whole document.
  const std::string empty = retro_cover("", "", "");
  EXPECT_EQ(title_of(empty), "");
  EXPECT_EQ(codec_of(empty), "");
  // The control character is dropped, while the byte that is not valid UTF-8 becomes U+FFFD,
  // written EF BF BD.
  const std::string odd = retro_cover("sid", std::string("a\x01\xff", 3), "S\x1f");
  EXPECT_EQ(title_of(odd), "a\xEF\xBF\xBD");
  EXPECT_EQ(codec_of(odd), "S");
}

TEST(RetroCover, IsTheSameEachTime) {
  EXPECT_EQ(retro_cover("sid", "A", "B"), retro_cover("sid", "A", "B"));
  EXPECT_NE(retro_cover("sid", "A", "B"), retro_cover("midi", "A", "B"));
  // A kind it does not know gets the stripes of "module".
  EXPECT_THAT(
      stripes(retro_cover("unknown", "", "")),
      ElementsAre(std::pair{300, "#ff8800"}, std::pair{326, "#ffffff"}, std::pair{352, "#000020"}));
}

}  // namespace
}  // namespace corvane::covers
