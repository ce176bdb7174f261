#include "covers/demo_pages.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <set>

#include "util/text.hpp"
#include "util/utf8.hpp"

namespace corvane::covers {

namespace {

// Longest accepted fields of a row: an HVSC path, a tune name or an author, and the rest of a tag.
// Real rows are far shorter; the bounds keep every step of the scan constant in cost.
constexpr std::size_t MAX_FIELD = 1024;
constexpr std::size_t MAX_TAG = 2048;
constexpr std::size_t MAX_DIGITS = 18;

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

// Finds one fixed text in linear time whatever the page (Knuth-Morris-Pratt).
class Finder {
 public:
  explicit Finder(std::string needle) : needle_(std::move(needle)), fail_(needle_.size(), 0) {
    for (std::size_t i = 1, k = 0; i < needle_.size(); ++i) {
      while (k > 0 && needle_[i] != needle_[k]) k = fail_[k - 1];
      if (needle_[i] == needle_[k]) ++k;
      fail_[i] = k;
    }
  }

  // The first position at or after `from` where the text starts, or npos.
  std::size_t find(std::string_view hay, std::size_t from) const {
    if (needle_.empty()) return from <= hay.size() ? from : std::string_view::npos;
    for (std::size_t i = from, k = 0; i < hay.size(); ++i) {
      if (k == 0) {
        // Nothing matched yet: skip straight to the next possible first character.
        i = hay.find(needle_[0], i);
        if (i == std::string_view::npos) break;
      }
      while (k > 0 && hay[i] != needle_[k]) k = fail_[k - 1];
      if (hay[i] == needle_[k]) ++k;
      if (k == needle_.size()) return i + 1 - k;
    }
    return std::string_view::npos;
  }

  std::size_t size() const { return needle_.size(); }

 private:
  std::string needle_;
  std::vector<std::size_t> fail_;
};

// The first `c` in [from, from + bound), or npos.
std::size_t find_within(std::string_view text, char c, std::size_t from, std::size_t bound) {
  if (from >= text.size()) return std::string_view::npos;
  const std::size_t end = std::min(text.size(), from + bound);
  const auto at = text.substr(from, end - from).find(c);
  return at == std::string_view::npos ? at : from + at;
}

// A sid link found in the lowered page: <a ... href="/sid/?id=ID" ...>NAME</a> by AUTHOR.
struct SidLink {
  std::size_t start = 0;  // its "<"
  std::size_t end = 0;    // just after the author
  std::string_view id, name, author;
};

// The link whose href text starts at `href` in `lower` (the page in ASCII lower case, so that
// offsets match `page`), or nothing when the text around it is not shaped as such a link.
std::optional<SidLink> sid_link_at(std::string_view page, std::string_view lower, std::size_t href,
                                   std::size_t href_size) {
  // Back to the "<a" that opens the tag, within the tag's bound and with no tag end between.
  const std::size_t floor = href > MAX_TAG ? href - MAX_TAG : 0;
  std::size_t open = href;
  while (open > floor && lower[open - 1] != '<' && lower[open - 1] != '>') --open;
  if (open == 0 || lower[open - 1] != '<') return std::nullopt;
  --open;
  if (open + 3 > href || lower[open + 1] != 'a' || !util::is_ascii_space(lower[open + 2]))
    return std::nullopt;

  std::size_t at = href + href_size;
  const std::size_t id_start = at;
  while (at < lower.size() && is_digit(lower[at]) && at - id_start < MAX_DIGITS) ++at;
  if (at == id_start || at >= lower.size() || lower[at] != '"') return std::nullopt;
  SidLink link;
  link.start = open;
  link.id = page.substr(id_start, at - id_start);

  const std::size_t tag_end = find_within(lower, '>', at + 1, MAX_TAG);
  if (tag_end == std::string_view::npos) return std::nullopt;
  const std::size_t name_end = find_within(lower, '<', tag_end + 1, MAX_FIELD);
  if (name_end == std::string_view::npos || lower.substr(name_end, 4) != "</a>") {
    return std::nullopt;
  }
  link.name = page.substr(tag_end + 1, name_end - tag_end - 1);

  at = name_end + 4;
  while (at < lower.size() && util::is_ascii_space(lower[at])) ++at;
  if (lower.substr(at, 2) != "by") return std::nullopt;
  at += 2;
  while (at < lower.size() && util::is_ascii_space(lower[at])) ++at;
  std::size_t author_end = find_within(lower, '<', at, MAX_FIELD);
  if (author_end == std::string_view::npos) {
    if (lower.size() - at > MAX_FIELD) return std::nullopt;
    author_end = lower.size();
  }
  link.author = util::trim(page.substr(at, author_end - at));
  link.end = author_end;
  return link;
}

// Named references: the usual ones and every Latin-1 name.
struct Named {
  std::string_view name;
  char32_t code;
};
constexpr std::array<Named, 35> NAMED{{
    {"amp", U'&'},         {"lt", U'<'},          {"gt", U'>'},         {"quot", U'"'},
    {"apos", U'\''},       {"OElig", U'\u0152'},  {"oelig", U'\u0153'}, {"Scaron", U'\u0160'},
    {"scaron", U'\u0161'}, {"Yuml", U'\u0178'},   {"fnof", U'\u0192'},  {"circ", U'\u02C6'},
    {"tilde", U'\u02DC'},  {"ensp", U'\u2002'},   {"emsp", U'\u2003'},  {"thinsp", U'\u2009'},
    {"ndash", U'\u2013'},  {"mdash", U'\u2014'},  {"lsquo", U'\u2018'}, {"rsquo", U'\u2019'},
    {"sbquo", U'\u201A'},  {"ldquo", U'\u201C'},  {"rdquo", U'\u201D'}, {"bdquo", U'\u201E'},
    {"dagger", U'\u2020'}, {"Dagger", U'\u2021'}, {"bull", U'\u2022'},  {"hellip", U'\u2026'},
    {"permil", U'\u2030'}, {"prime", U'\u2032'},  {"Prime", U'\u2033'}, {"lsaquo", U'\u2039'},
    {"rsaquo", U'\u203A'}, {"euro", U'\u20AC'},   {"trade", U'\u2122'},
}};
// U+00A0 to U+00FF, in order.
constexpr std::array<std::string_view, 96> LATIN1{
    "nbsp",   "iexcl",  "cent",   "pound",  "curren", "yen",    "brvbar", "sect",   "uml",
    "copy",   "ordf",   "laquo",  "not",    "shy",    "reg",    "macr",   "deg",    "plusmn",
    "sup2",   "sup3",   "acute",  "micro",  "para",   "middot", "cedil",  "sup1",   "ordm",
    "raquo",  "frac14", "frac12", "frac34", "iquest", "Agrave", "Aacute", "Acirc",  "Atilde",
    "Auml",   "Aring",  "AElig",  "Ccedil", "Egrave", "Eacute", "Ecirc",  "Euml",   "Igrave",
    "Iacute", "Icirc",  "Iuml",   "ETH",    "Ntilde", "Ograve", "Oacute", "Ocirc",  "Otilde",
    "Ouml",   "times",  "Oslash", "Ugrave", "Uacute", "Ucirc",  "Uuml",   "Yacute", "THORN",
    "szlig",  "agrave", "aacute", "acirc",  "atilde", "auml",   "aring",  "aelig",  "ccedil",
    "egrave", "eacute", "ecirc",  "euml",   "igrave", "iacute", "icirc",  "iuml",   "eth",
    "ntilde", "ograve", "oacute", "ocirc",  "otilde", "ouml",   "divide", "oslash", "ugrave",
    "uacute", "ucirc",  "uuml",   "yacute", "thorn",  "yuml",
};

std::optional<char32_t> named(std::string_view name) {
  for (const auto& entry : NAMED) {
    if (entry.name == name) return entry.code;
  }
  for (std::size_t i = 0; i < LATIN1.size(); ++i) {
    if (LATIN1[i] == name) return static_cast<char32_t>(0xA0 + i);
  }
  return std::nullopt;
}

void append_utf8(std::string& out, char32_t c) {
  if (c == 0 || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = 0xFFFD;
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

bool is_alnum(char c) {
  return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

int hex_value(char c) {
  if (is_digit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Decodes the reference starting at text[at] == '&'; returns the length consumed, 0 when there
// is none.
std::size_t decode_reference(std::string_view text, std::size_t at, std::string& out) {
  std::size_t i = at + 1;
  if (i < text.size() && text[i] == '#') {
    ++i;
    const bool hex = i < text.size() && (text[i] == 'x' || text[i] == 'X');
    if (hex) ++i;
    const std::size_t digits = i;
    std::uint32_t value = 0;
    while (i < text.size() && (hex ? hex_value(text[i]) >= 0 : is_digit(text[i]))) {
      // Past the last code point the value only needs to stay invalid.
      value = std::min<std::uint32_t>(
          0x110000, value * (hex ? 16 : 10) +
                        static_cast<std::uint32_t>(hex ? hex_value(text[i]) : text[i] - '0'));
      ++i;
    }
    if (i == digits) return 0;
    if (i < text.size() && text[i] == ';') ++i;
    append_utf8(out, static_cast<char32_t>(value));
    return i - at;
  }
  const std::size_t name_start = i;
  while (i < text.size() && is_alnum(text[i]) && i - name_start < 32) ++i;
  if (i == name_start || i >= text.size() || text[i] != ';') return 0;
  const auto code = named(text.substr(name_start, i - name_start));
  if (!code) return 0;
  append_utf8(out, *code);
  return i + 1 - at;
}

}  // namespace

std::vector<CsdbRow> csdb_rows(std::string_view page, std::string_view hvsc, std::size_t limit) {
  std::vector<CsdbRow> rows;
  if (hvsc.empty() || limit == 0) return rows;
  const std::string lower_page = util::ascii_lower(page);
  const std::string_view lower = lower_page;
  const Finder host(util::ascii_lower(hvsc));
  const Finder href("href=\"/sid/?id=");

  // Sid links are looked for in page order only: a candidate that is not a whole link never
  // becomes one, and each row's search starts after the previous row, so every candidate is
  // examined once.
  std::size_t link_from = 0;
  std::size_t from = 0;
  while (rows.size() < limit) {
    const std::size_t at = host.find(lower, from);
    if (at == std::string_view::npos) break;
    from = at + 1;
    const std::size_t path_start = at + host.size();
    if (path_start >= lower.size() || lower[path_start] != '/') continue;
    const std::size_t quote = find_within(lower, '"', path_start, MAX_FIELD);
    if (quote == std::string_view::npos) continue;
    if (!lower.substr(path_start, quote - path_start).ends_with(".sid")) continue;
    const std::size_t tag_end = find_within(lower, '>', quote + 1, MAX_TAG);
    if (tag_end == std::string_view::npos) continue;

    // The first whole link after this tag. When there is none, no later row can have one either.
    std::optional<SidLink> link;
    link_from = std::max(link_from, tag_end + 1);
    while (!link) {
      const std::size_t h = href.find(lower, link_from);
      if (h == std::string_view::npos) break;
      link_from = h + 1;
      link = sid_link_at(page, lower, h, href.size());
      if (link && link->start <= tag_end) link.reset();
    }
    if (!link) break;
    rows.push_back({decode_html_references(page.substr(path_start, quote - path_start)),
                    std::string(link->id), std::string(link->name), std::string(link->author)});
    from = std::max(from, link->end);
    link_from = std::max(link_from, link->end);
  }
  return rows;
}

std::vector<std::string> featured_production_ids(std::string_view page, std::size_t limit) {
  std::vector<std::string> ids;
  const std::size_t start = page.find("Featured in");
  if (start == std::string_view::npos) return ids;
  std::size_t end =
      start + 20 <= page.size() ? page.find("panel__title", start + 20) : std::string_view::npos;
  if (end == std::string_view::npos) end = page.size();
  const std::string_view part = page.substr(start, end - start);

  constexpr std::string_view link = "href=\"/productions/";
  std::set<std::string_view> seen;
  std::size_t at = 0;
  while (ids.size() < limit) {
    at = part.find(link, at);
    if (at == std::string_view::npos) break;
    at += link.size();
    std::size_t i = at;
    while (i < part.size() && is_digit(part[i]) && i - at < MAX_DIGITS) ++i;
    if (i == at || part.substr(i, 2) != "/\"") continue;
    const std::string_view id = part.substr(at, i - at);
    if (seen.insert(id).second) ids.emplace_back(id);
  }
  return ids;
}

std::string decode_html_references(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    const std::size_t amp = text.find('&', i);
    if (amp == std::string_view::npos) {
      out.append(text.substr(i));
      break;
    }
    out.append(text.substr(i, amp - i));
    const std::size_t used = decode_reference(text, amp, out);
    if (used == 0) {
      out += '&';
      i = amp + 1;
    } else {
      i = amp + used;
    }
  }
  return out;
}

}  // namespace corvane::covers
