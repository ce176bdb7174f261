/*
 * Finds a picture of a production that uses a given tune and downloads it. find cleans the track
 * title, turns it into an image address through CSDb for tracks of kind "sid" and through Demozoo
 * for the others, then passes that address to download. Both look-ups go from the title to a tune
 * and on to the productions using it; Demozoo can fall back on a production found by title. A
 * picture counts only if the production's type passes _good and its address passes on_origin. No
 * match gives nothing, while a failed picture download throws. Each HTTP request first waits on
 * the shared throttle_.
 */
#include "covers/demo_source.hpp"

#include <nlohmann/json.hpp>
#include <pugixml.hpp>

#include <algorithm>
#include <charconv>
#include <set>
#include <tuple>
#include <vector>

#include "covers/demo_pages.hpp"
#include "util/json_read.hpp"
#include "util/text.hpp"
#include "util/utf8.hpp"

namespace corvane::covers {

namespace {

using nlohmann::json;

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}
// Knows lower-case letters only, so callers fold the text first; an upper-case letter would be
// dropped or would split a word.
bool is_word_char(char c) {
  return is_digit(c) || (c >= 'a' && c <= 'z');
}

std::string without_trailing_slash(std::string base) {
  while (!base.empty() && base.back() == '/') base.pop_back();
  return base;
}

// Whether `text` ends with `word`, ASCII letter case ignored.
bool ends_with_word(std::string_view text, std::string_view word) {
  // `word` must already be in lower case, since only the text is lowered. The size test comes
  // first because the subtraction would wrap around for a text shorter than the word. An empty
  // word fits any text.
  return text.size() >= word.size() &&
         util::ascii_lower(text.substr(text.size() - word.size())) == word;
}

// Removes a trailing sub-song marker, "(2/5)", "(sub 2/5)", "(subtune 2 / 5)", "(song 2/5)", and
// the spaces before it.
void remove_subsong_marker(std::string& title) {
  // The view only ever loses characters at its end, so what remains is a prefix of the title and
  // its size can serve as the new length. The title itself stays untouched until the whole marker
  // is recognised: "Tune (remix)" is left as it is.
  std::string_view t = title;
  const auto digits = [&t] {
    std::size_t n = 0;
    while (!t.empty() && is_digit(t.back())) {
      t.remove_suffix(1);
      ++n;
    }
    return n > 0;
  };
  const auto spaces = [&t] {
    while (!t.empty() && util::is_ascii_space(t.back())) t.remove_suffix(1);
  };
  if (t.empty() || t.back() != ')') return;
  t.remove_suffix(1);
  if (!digits()) return;
  spaces();
  if (t.empty() || t.back() != '/') return;
  t.remove_suffix(1);
  spaces();
  if (!digits()) return;
  spaces();
  // The empty word handles a plain "(2/5)". For "Tune (subtune 2/5)" the text left here is "Tune
  // (subtune": the empty word fails because no "(" comes before it, "sub" is not its ending, and
  // "subtune" leaves "Tune (", so the title becomes "Tune".
  for (const std::string_view word : {"", "sub", "subtune", "song"}) {
    std::string_view rest = t;
    if (!ends_with_word(rest, word)) continue;
    rest.remove_suffix(word.size());
    if (rest.empty() || rest.back() != '(') continue;
    rest.remove_suffix(1);
    while (!rest.empty() && util::is_ascii_space(rest.back())) rest.remove_suffix(1);
    title.resize(rest.size());
    return;
  }
}

// Runs of a-z and 0-9 longer than two characters in the decoded, case-folded name.
std::set<std::string> words_of(std::string_view name) {
  // References are decoded before splitting; otherwise an encoded ampersand would add the word
  // "amp" and make unrelated names share a word.
  const std::string folded = util::casefold(decode_html_references(name));
  std::set<std::string> words;
  std::size_t i = 0;
  while (i < folded.size()) {
    if (!is_word_char(folded[i])) {
      ++i;
      continue;
    }
    std::size_t j = i;
    while (j < folded.size() && is_word_char(folded[j])) ++j;
    if (j - i > 2) words.insert(folded.substr(i, j - i));
    i = j;
  }
  return words;
}

// The last part of a path ("/" separated).
std::string_view file_name(std::string_view path) {
  const auto slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// A text member of a JSON object, or empty.
std::string_view text_member(const json& object, const char* name) {
  // The returned view points into `object`, which must outlive it. A missing member and one of
  // another type both read as empty text.
  if (!object.is_object()) return {};
  const auto it = object.find(name);
  if (it == object.end() || !it->is_string()) return {};
  return it->get_ref<const std::string&>();
}

// An array member of a JSON object; an empty array when missing or of another type.
const json& array_member(const json& object, const char* name) {
  // Static, so the reference stays valid after the call. In the other case the reference points
  // into `object`, so callers keep the parsed document in a variable while they walk the array.
  static const json empty = json::array();
  if (!object.is_object()) return empty;
  const auto it = object.find(name);
  return it != object.end() && it->is_array() ? *it : empty;
}

// A Demozoo id as path text: a whole number (or digits given as text), or nothing.
std::optional<std::string> id_of(const json& entry) {
  if (!entry.is_object()) return std::nullopt;
  const auto it = entry.find("id");
  if (it == entry.end()) return std::nullopt;
  // The unsigned form is tried first because an id above the signed 64-bit range could not be read
  // by the next branch.
  if (it->is_number_unsigned()) return std::to_string(it->get<std::uint64_t>());
  if (it->is_number_integer() && it->get<std::int64_t>() >= 0) {
    return std::to_string(it->get<std::int64_t>());
  }
  if (it->is_string()) {
    const auto& text = it->get_ref<const std::string&>();
    // Ids are put into request paths without encoding, so only digits are let through, which keeps
    // out "/" and "?". A text such as "12a" or one of 19 digits gives nothing.
    if (!text.empty() && text.size() <= 18 && std::all_of(text.begin(), text.end(), is_digit)) {
      return text;
    }
  }
  return std::nullopt;
}

// Whether one of the entries of `list` has a "name" for which `test` holds.
template <typename Test>
bool any_name(const json& list, Test test) {
  return std::any_of(list.begin(), list.end(), [&](const json& entry) {
    const std::string_view name = text_member(entry, "name");
    return !name.empty() && test(name);
  });
}

}  // namespace

// ---- Names and titles ----

std::string clean_title(std::string_view title) {
  std::string t(util::trim(title));

  constexpr std::array<std::string_view, 14> prefixes{"mod", "med", "xm",   "s3m", "it",
                                                      "fc",  "sid", "tfmx", "okt", "dw",
                                                      "bp",  "jam", "cust", "sng"};
  // At most one prefix is removed: "mod.sid.tune" becomes "sid.tune". The size test guards the
  // index of the dot, and "modern" is kept because no dot follows "mod".
  for (const auto prefix : prefixes) {
    if (t.size() > prefix.size() && t[prefix.size()] == '.' &&
        util::ascii_lower(std::string_view(t).substr(0, prefix.size())) == prefix) {
      t.erase(0, prefix.size() + 1);
      break;
    }
  }

  if (const auto dot = t.rfind('.'); dot != std::string::npos) {
    const std::string ext = util::ascii_lower(std::string_view(t).substr(dot + 1));
    constexpr std::array<std::string_view, 7> extensions{"mod", "med", "xm",  "s3m",
                                                         "it",  "sid", "tfmx"};
    // "fc" counts alone or followed by digits, as in "fc14", but "fcx" does not. starts_with is
    // evaluated first, so ext.begin() + 2 stays within the string.
    const bool fc = ext.starts_with("fc") &&
                    std::all_of(ext.begin() + 2, ext.end(), [](char c) { return is_digit(c); });
    if (fc || std::find(extensions.begin(), extensions.end(), ext) != extensions.end()) {
      t.resize(dot);
    }
  }

  // Runs after the extension is cut, because the marker is recognised only at the very end: "Tune
  // (2/5).sid" has become "Tune (2/5)" by now.
  remove_subsong_marker(t);

  std::string out;
  // A space is held back until the next visible character arrives, so runs shrink to one and none
  // is left at either end: "_Big__Tune_" gives "Big Tune".
  bool space = false;
  for (char c : t) {
    if (c == '_') c = ' ';
    if (util::is_ascii_space(c)) {
      space = true;
      continue;
    }
    if (space && !out.empty()) out += ' ';
    space = false;
    out += c;
  }
  return out;
}

// Reduces a name to a-z and 0-9 for comparison: "Foo-Bar 2!" gives "foobar2". Other characters
// that remain after folding vanish, so the result can be empty even for a name that is not.
std::string _norm(std::string_view name) {
  const std::string folded = util::casefold(decode_html_references(name));
  std::string out;
  for (const char c : folded) {
    if (is_word_char(c)) out += c;
  }
  return out;
}

// A loose match: one reduced name contains the other, or both names share a word of at least three
// characters. "DJ Foo" and "Foo/Bar" become "djfoo" and "foobar", neither inside the other, yet
// the shared word "foo" makes them match.
bool _same_person(std::string_view a, std::string_view b) {
  const std::string na = _norm(a);
  const std::string nb = _norm(b);
  // An empty string is found inside any other, so without this test a track with no artist would
  // match every author.
  if (na.empty() || nb.empty()) return false;
  if (na.find(nb) != std::string::npos || nb.find(na) != std::string::npos) return true;
  const std::set<std::string> wa = words_of(a);
  const std::set<std::string> wb = words_of(b);
  return std::any_of(wa.begin(), wa.end(), [&wb](const std::string& w) { return wb.contains(w); });
}

// The words are looked for anywhere in the folded type. One good word is required, and a single
// bad word overrules any number of good ones.
bool _good(std::string_view type) {
  const std::string folded = util::casefold(type);
  const auto has = [&folded](std::string_view word) {
    return folded.find(word) != std::string::npos;
  };
  return std::any_of(DemoSource::GOOD_TYPES.begin(), DemoSource::GOOD_TYPES.end(), has) &&
         std::none_of(DemoSource::BAD_TYPES.begin(), DemoSource::BAD_TYPES.end(), has);
}

// ---- The source ----

DemoSource::DemoSource(Throttle& throttle, DemoSourceOptions options)
    : throttle_(throttle), options_(std::move(options)), http_(std::string(USER_AGENT)) {
  // Paths beginning with "/" are appended to the bases. For hvsc the trimming also decides whether
  // rows are found at all, since csdb_rows wants a "/" directly after the text it searches for.
  options_.csdb = without_trailing_slash(options_.csdb);
  options_.hvsc = without_trailing_slash(options_.hvsc);
  options_.demozoo = without_trailing_slash(options_.demozoo);
  options_.demozoo_media = without_trailing_slash(options_.demozoo_media);
  const auto scheme = options_.hvsc.find("://");
  // Without its scheme the text matches the mirror's links in a page whichever scheme they use.
  hvsc_text_ = scheme == std::string::npos ? options_.hvsc : options_.hvsc.substr(scheme + 3);
  csdb_origin_ = origin_of(options_.csdb);
  media_origin_ = origin_of(options_.demozoo_media);
}

// Reduces an address to the host and port that on_origin compares; the scheme only supplies a
// default port. Every early return gives an Origin whose host was never set, which can match
// nothing.
DemoSource::Origin DemoSource::origin_of(std::string_view base) {
  Origin origin;
  const auto scheme_end = base.find("://");
  if (scheme_end == std::string_view::npos) return origin;
  const std::string scheme = util::ascii_lower(base.substr(0, scheme_end));
  std::string_view authority = base.substr(scheme_end + 3);
  authority = authority.substr(0, authority.find_first_of("/?#"));
  // A user name before the host would let any host pass for ours.
  if (authority.empty() || authority.find('@') != std::string_view::npos) return origin;
  std::string_view host = authority;
  std::string_view port;
  // A bracketed IPv6 host has colons of its own, so the port is looked for only after the "]":
  // "[::1]:8080" gives host "[::1]" and port "8080".
  if (authority.front() == '[') {
    const auto close = authority.find(']');
    if (close == std::string_view::npos) return origin;
    host = authority.substr(0, close + 1);
    if (close + 1 < authority.size()) {
      if (authority[close + 1] != ':') return origin;
      port = authority.substr(close + 2);
    }
  } else if (const auto colon = authority.find(':'); colon != std::string_view::npos) {
    host = authority.substr(0, colon);
    port = authority.substr(colon + 1);
  }
  // An explicit port replaces this default. Another scheme starts at 0 and is refused unless a
  // port is written, and a colon with nothing after it keeps the default.
  int number = scheme == "https" ? 443 : scheme == "http" ? 80 : 0;
  if (!port.empty()) {
    const auto [end, error] = std::from_chars(port.data(), port.data() + port.size(), number);
    if (error != std::errc() || end != port.data() + port.size() || number <= 0 || number > 65535) {
      return origin;
    }
  }
  if (host.empty() || number == 0) return origin;
  origin.host = util::ascii_lower(host);
  origin.port = number;
  return origin;
}

// The address must itself use https, whatever the scheme of the configured base. Host and port
// must then be equal: a written-out port 443 equals the default one, the host's letter case does
// not count, and a subdomain is a different host.
bool DemoSource::on_origin(std::string_view url, const Origin& origin) {
  if (origin.host.empty()) return false;
  const auto scheme_end = url.find("://");
  if (scheme_end == std::string_view::npos) return false;
  if (util::ascii_lower(url.substr(0, scheme_end)) != "https") return false;
  const Origin found = origin_of(url);
  return found.host == origin.host && found.port == origin.port;
}

std::string DemoSource::request(const std::string& url, const char* accept) {
  // The wait comes before the call, and download uses the same throttle, so pages, API answers and
  // pictures are spaced together.
  throttle_.wait(INTERVAL);
  platform::HttpResponse response =
      platform::require_success(http_.get(url, {{"Accept", accept}}, options_.limits));
  return util::valid_utf8(response.body);
}

json DemoSource::api(const std::string& url) {
  // Not JSON, or nested deeper than any answer of the service: unusable either way.
  auto answer = util::read_json(request(url, "application/json"));
  if (!answer) throw BadAnswer("Demozoo : réponse illisible");
  return std::move(*answer);
}

std::string DemoSource::download(const std::string& url) {
  throttle_.wait(INTERVAL);
  platform::HttpResponse image;
  // A failed transfer becomes ImageUnavailable, so callers of find can tell a picture that could
  // not be fetched from a failed look-up, whose exceptions pass through unchanged.
  try {
    image = http_.get(url, {{"Accept", "image/*"}}, options_.limits);
  } catch (const std::exception& e) {
    throw ImageUnavailable(std::string("capture de démo indisponible : ") + e.what());
  }
  // An empty body counts as a failure even with a success status, so find never returns an empty
  // picture.
  if (!image.ok() || image.body.empty()) {
    throw ImageUnavailable("capture de démo indisponible : HTTP " + std::to_string(image.status));
  }
  return std::move(image.body);
}

std::optional<std::string> DemoSource::find(const library::Track& track) {
  const std::string title = clean_title(track.title);
  // Ends before any request is sent: a title of one character or none says too little to search
  // for.
  if (util::character_count(title) < 2) return std::nullopt;
  const std::optional<std::string> address =
      track.kind == "sid" ? csdb_lookup(track, title) : demozoo_lookup(track, title);
  if (!address) return std::nullopt;
  return download(*address);
}

// ---- CSDb ----

std::optional<std::string> DemoSource::csdb_lookup(const library::Track& track,
                                                   const std::string& title) {
  const std::string page = request(
      options_.csdb + "/search/?" + platform::form_encode({{"seinsel", "sids"}, {"search", title}}),
      "text/html");
  const std::vector<CsdbRow> rows = csdb_rows(page, hvsc_text_);
  if (rows.empty()) return std::nullopt;

  std::string local = track.path;
  std::replace(local.begin(), local.end(), '\\', '/');
  local = util::casefold(local);
  // A view into `local`, which must not be changed from here on.
  const std::string_view local_name = file_name(local);
  const std::string_view artist = track.artist;
  const std::string title_norm = _norm(title);

  // Each rule goes through all rows before the next, weaker one starts, so a path match in the
  // last row beats a composer match in the first. The result points into `rows`.
  const auto chosen = [&]() -> const CsdbRow* {
    for (const auto& row : rows) {  // (a) its HVSC path ends the local path
      // Row paths begin with "/", so a match starts at a folder boundary: "/music/demos/tune.sid"
      // ends with "/demos/tune.sid", but "/music/olddemos/tune.sid" does not.
      if (local.ends_with(util::casefold(row.path))) return &row;
    }
    for (const auto& row : rows) {  // (b) same file name, same composer
      if (util::casefold(file_name(row.path)) == local_name && _same_person(row.author, artist)) {
        return &row;
      }
    }
    for (const auto& row : rows) {  // (c) same composer, same name
      if (_same_person(row.author, artist) && _norm(row.name) == title_norm) return &row;
    }
    // A lone row is accepted without comparing its author or name; with several rows and no match,
    // choosing one would be a guess.
    return rows.size() == 1 ? &rows.front() : nullptr;  // (d) the only row
  }();
  if (!chosen) return std::nullopt;
  return csdb_release(chosen->id);
}

std::optional<std::string> DemoSource::csdb_release(const std::string& id) {
  const std::string text =
      request(options_.csdb + "/webservice/?" +
                  platform::form_encode({{"type", "sid"}, {"id", id}, {"depth", "2"}}),
              "application/xml");
  pugi::xml_document document;
  if (!document.load_buffer(text.data(), text.size(), pugi::parse_default, pugi::encoding_utf8)) {
    return std::nullopt;
  }
  const pugi::xml_node sid = document.document_element().child("SID");
  if (!sid) return std::nullopt;
  const std::string sid_name = _norm(sid.child("Name").text().get());

  // Sorted by: a name like the tune's first, then the earliest year, then the address.
  std::optional<std::tuple<bool, int, std::string>> best;
  for (const pugi::xml_node used : sid.children("UsedIn")) {
    for (const pugi::xml_node release : used.children("Release")) {
      std::string shot(util::trim(release.child("ScreenShot").text().get()));
      if (!on_origin(shot, csdb_origin_) || !_good(release.child("Type").text().get())) continue;
      // A release without a year sorts after those with a real one.
      int year = 9999;
      if (const pugi::xml_node node = release.child("ReleaseYear")) {
        const std::string_view text = util::trim(node.text().get());
        // An empty element is a missing year; anything else must be a whole number.
        if (!text.empty()) {
          const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), year);
          if (error != std::errc() || end != text.data() + text.size()) {
            throw BadAnswer("CSDb : année de sortie illisible");
          }
        }
      }
      const bool other_name = _norm(release.child("Name").text().get()) != sid_name;
      // false sorts before true, so (false, 1995) beats (true, 1988): a matching name outweighs an
      // earlier year. The address settles ties, which makes the choice independent of the order of
      // the elements.
      auto key = std::make_tuple(other_name, year, std::move(shot));
      if (!best || key < *best) best = std::move(key);
    }
  }
  if (!best) return std::nullopt;
  return std::get<2>(*best);
}

// ---- Demozoo ----

std::optional<std::string> DemoSource::demozoo_lookup(const library::Track& track,
                                                      const std::string& title) {
  // At worst this sends 11 requests: the music search, two music pages with three productions each
  // (2 + 6), the production search and one last production. Each waits on the throttle, so raising
  // a limit below lengthens the look-up directly.
  const std::string search = options_.demozoo + "/api/v1/productions/?";
  const json music =
      api(search + platform::form_encode({{"title", title}, {"supertype", "music"}}));
  // Refers into `music`, which therefore has to stay alive and unchanged while the results are
  // used.
  const json& results = array_member(music, "results");

  std::vector<std::string> pieces;
  for (const json& entry : results) {
    // Two pieces by a matching author are enough; each further one would cost a page request and
    // up to three production requests.
    if (pieces.size() == 2) break;
    const bool known = any_name(array_member(entry, "author_nicks"), [&](std::string_view name) {
      return _same_person(name, track.artist);
    });
    if (!known) continue;
    if (auto id = id_of(entry)) pieces.push_back(std::move(*id));
  }
  // As with a lone CSDb row, a single search result is taken even though its author did not match.
  if (pieces.empty() && results.size() == 1) {
    if (auto id = id_of(results.front())) pieces.push_back(std::move(*id));
  }

  for (const std::string& piece : pieces) {
    const std::string page = request(options_.demozoo + "/music/" + piece + "/", "text/html");
    for (const std::string& production : featured_production_ids(page)) {
      if (auto shot = production_screenshot(production)) return shot;
    }
  }

  const json productions =
      api(search + platform::form_encode({{"title", title}, {"supertype", "production"}}));
  // Holds pointers into `productions`, so that document must not be modified or destroyed before
  // the id is read.
  std::vector<const json*> kept;
  for (const json& entry : array_member(productions, "results")) {
    const bool amiga = any_name(array_member(entry, "platforms"), [](std::string_view name) {
      return util::casefold(name).find("amiga") != std::string::npos;
    });
    if (amiga && any_name(array_member(entry, "types"), _good)) kept.push_back(&entry);
  }
  // This search never compares the artist, so a match is trusted only when it is the only one; two
  // candidates give nothing.
  if (kept.size() != 1) return std::nullopt;
  const std::optional<std::string> id = id_of(*kept.front());
  if (!id) return std::nullopt;
  return production_screenshot(*id);
}

std::optional<std::string> DemoSource::production_screenshot(const std::string& id) {
  const json production = api(options_.demozoo + "/api/v1/productions/" + id + "/");
  // Checked here because ids taken from a music page come with no type, unlike those of the
  // production search.
  if (text_member(production, "supertype") != "production" ||
      !any_name(array_member(production, "types"), _good)) {
    return std::nullopt;
  }
  for (const json& shot : array_member(production, "screenshots")) {
    std::string_view url = text_member(shot, "standard_url");
    // The original address is used only when the standard one is missing. A picture on another
    // origin is passed over and the next screenshot is tried.
    if (url.empty()) url = text_member(shot, "original_url");
    if (on_origin(url, media_origin_)) return std::string(url);
  }
  return std::nullopt;
}

}  // namespace corvane::covers
