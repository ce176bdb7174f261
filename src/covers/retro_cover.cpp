/*
 * Builds an album cover as SVG text: the kind picks a palette, then the frame, the stripes and
 * three lines of text are appended in drawing order, so later shapes lie over earlier ones. The
 * codec name and the title come from the caller and pass through xml_text; the palette strings are
 * constants and go in as they are.
 */
#include "covers/retro_cover.hpp"

#include "util/text.hpp"
#include "util/xml_escape.hpp"

#include <fmt/format.h>

#include <vector>

#include "util/utf8.hpp"

namespace corvane::covers {

namespace {

struct Palette {
  std::string_view background;
  std::string_view foreground;
  std::vector<std::string_view> stripes;  // top to bottom
  std::string_view label;
};

const Palette& palette_for(std::string_view kind) {
  static const Palette sid{"#352879", "#6c5eb5", {"#6c5eb5"}, "COMMODORE 64"};
  static const Palette game{"#1d1d24", "#e60012", {"#e60012", "#0a64c8", "#ffd400"}, "VIDEO GAME"};
  static const Palette midi{"#0b3d2e", "#8fd14f", {"#8fd14f", "#ffffff"}, "GENERAL MIDI"};
  static const Palette amiga{
      "#0055aa", "#ffffff", {"#ff8800", "#ffffff", "#000020"}, "AMIGA MODULE"};
  if (kind == "sid") return sid;
  if (kind == "game" || kind == "stream") return game;
  if (kind == "midi") return midi;
  // Any other kind, the empty one included, gets the Amiga palette, so there is always a result.
  return amiga;
}

// At most `count` characters of `text`, escaped for XML.
std::string xml_text(std::string_view raw, std::size_t count) {
  // The cut comes before the escaping, so the limit counts characters as displayed and cannot cut
  // an escape sequence in half.
  return util::xml_escape(util::first_characters(util::valid_utf8(raw), count));
}

}  // namespace

std::string retro_cover(std::string_view kind, std::string_view title, std::string_view codec) {
  const Palette& p = palette_for(kind);
  constexpr std::string_view font = "font-family=\"Consolas,monospace\"";
  std::string svg = fmt::format(
      "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"600\" height=\"600\" "
      "viewBox=\"0 0 600 600\">"
      "<rect x=\"0\" y=\"0\" width=\"600\" height=\"600\" fill=\"{}\"/>"
      "<rect x=\"30\" y=\"30\" width=\"540\" height=\"540\" fill=\"none\" stroke=\"{}\" "
      "stroke-width=\"6\"/>",
      p.background, p.foreground);
  for (std::size_t i = 0; i < p.stripes.size(); ++i) {
    // Each stripe is 18 high with a gap of 8 below it: three stripes start at 300, 326 and 352 and
    // end at 370, above the label at 460.
    svg += fmt::format("<rect x=\"0\" y=\"{}\" width=\"600\" height=\"18\" fill=\"{}\"/>",
                       300 + 26 * i, p.stripes[i]);
  }
  svg += fmt::format(
      "<text x=\"300\" y=\"200\" {0} font-size=\"120\" font-weight=\"bold\" fill=\"{1}\" "
      "text-anchor=\"middle\">{2}</text>"
      "<text x=\"300\" y=\"460\" {0} font-size=\"34\" fill=\"#ffffff\" "
      "text-anchor=\"middle\">{3}</text>"
      "<text x=\"300\" y=\"520\" {0} font-size=\"26\" fill=\"#ffffff\" fill-opacity=\".75\" "
      "text-anchor=\"middle\">{4}</text>"
      "</svg>",
      font, p.foreground, xml_text(codec, 6), p.label, xml_text(title, 28));
  return svg;
}

}  // namespace corvane::covers
