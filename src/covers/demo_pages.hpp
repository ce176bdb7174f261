#pragma once
// Reading the HTML pages of the demo-scene databases: the tune rows of a CSDb search page and the
// productions that a Demozoo music page lists as featuring the tune. The scanners are hand-written
// and linear in the page size (each field of a row has a length bound), so a page of any shape
// costs one pass; a page that is not shaped as expected simply gives no rows.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::covers {

// One tune of a CSDb search page.
struct CsdbRow {
  std::string path;  // its HVSC path, "/MUSICIANS/H/Hubbard_Rob/Commando.sid" (references decoded)
  std::string id;    // its CSDb id, digits
  std::string name;  // the link text, as in the page
  std::string author;  // the text after "by", trimmed, as in the page
  bool operator==(const CsdbRow&) const = default;
};

// The first `limit` tune rows of a CSDb search page, letter case ignored, across line ends: the
// HVSC mirror text `hvsc` (its host and path prefix, "www.hvsc.c64.org/download/C64Music") directly
// followed by a path ending in ".sid" and a double quote, the rest of that tag, then the first
// link <a href="/sid/?id=DIGITS"> whose text ends the link and which is followed by "by" and the
// author (the text up to the next "<").
std::vector<CsdbRow> csdb_rows(std::string_view page, std::string_view hvsc,
                               std::size_t limit = 30);

// The ids of the productions linked (href="/productions/<number>/") from the "Featured in" part of
// a Demozoo music page, in order and without repeats, at most `limit`. The part runs from
// "Featured in" to the next "panel__title" found at least 20 characters further, or to the end;
// a page without "Featured in" gives none.
std::vector<std::string> featured_production_ids(std::string_view page, std::size_t limit = 3);

// `text` with its HTML character references decoded: numeric ones (decimal and hexadecimal) and
// the usual named ones; unknown names stay as written, invalid code points become U+FFFD.
std::string decode_html_references(std::string_view text);

}  // namespace corvane::covers
