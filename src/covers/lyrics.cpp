/*
 * Finds the lyrics of an audio track by trying sources in a fixed order: a side-car LRC file, the
 * tags, the library's cache, then LRCLIB. Text from a side-car or from the tags goes through one
 * LRC parser, so time tags are recognised in both. Each source ends in the same record builder,
 * which decides whether anything was found and derives plain text from timed lines when needed.
 * Answers from LRCLIB, misses included, are written to the cache, while local results and failed
 * requests are not. The service changes none of its own fields after construction.
 */
#include "covers/lyrics.hpp"

#include "covers/cover_service.hpp"

#include "platform/http_client.hpp"
#include "platform/tag_reader.hpp"
#include "retro/tags_common.hpp"
#include "util/file.hpp"
#include "util/json_read.hpp"
#include "util/log.hpp"
#include "util/text.hpp"
#include "util/time.hpp"
#include "util/utf8.hpp"
#include "util/version.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>

namespace corvane::covers {
namespace {

using library::LyricsRecord;
using library::SyncedLine;
using nlohmann::json;

// The project's address in the user agent of online requests.
constexpr std::string_view PROJECT_ADDRESS = "https://github.com/corvane/corvane";

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

// Reads a run of 1..max digits at `at`; returns how many were read (0: none or too many).
std::size_t digits(std::string_view text, std::size_t at, std::size_t max) {
  // The whole run is counted, even past `max`, so a run that is too long is refused instead of
  // cut: with max 3, "1234:" gives 0, not 3.
  std::size_t n = 0;
  while (at + n < text.size() && is_digit(text[at + n])) ++n;
  return n <= max ? n : 0;
}

// Decimal digits as a number (no locale involved).
double whole(std::string_view text) {
  double value = 0;
  for (const char c : text) value = value * 10 + (c - '0');
  return value;
}

// A time tag "[m:ss]", "[mmm:s.fff]" or "[m:ss,ff]" starting at `at` (the opening bracket): its
// seconds and the index just past its closing bracket.
std::optional<std::pair<double, std::size_t>> time_tag(std::string_view line, std::size_t at) {
  // Returns nothing at the first character that does not fit, so "[ar:Name]" fails for want of a
  // digit. For "[1:02.5]" at index 0 it gives 1 * 60 + 2 + 0.5 = 62.5 seconds and index 8.
  std::size_t i = at + 1;
  const std::size_t minutes = digits(line, i, 3);
  if (minutes == 0) return std::nullopt;
  const std::string_view min_text = line.substr(i, minutes);
  i += minutes;
  if (i >= line.size() || line[i] != ':') return std::nullopt;
  ++i;
  const std::size_t seconds = digits(line, i, 2);
  if (seconds == 0) return std::nullopt;
  double value = whole(line.substr(i, seconds));
  i += seconds;
  if (i < line.size() && (line[i] == '.' || line[i] == ',')) {
    const std::size_t fraction = digits(line, i + 1, 3);
    if (fraction == 0) return std::nullopt;
    // Dividing by ten to the number of digits read keeps leading zeros meaningful: ".5" adds 0.5
    // and ".05" adds 0.05.
    value += whole(line.substr(i + 1, fraction)) / std::pow(10.0, static_cast<double>(fraction));
    i += 1 + fraction;
  }
  if (i >= line.size() || line[i] != ']') return std::nullopt;
  return std::pair{whole(min_text) * 60.0 + value, i + 1};
}

// Fills `plain` from the lines when the source gave no text, and `found`.
LyricsRecord finish(std::optional<std::vector<SyncedLine>> synced, std::string plain,
                    std::string source) {
  LyricsRecord record;
  // An empty list becomes no list, so a record with `synced` set holds at least one line and
  // callers may pass a parse result without checking it.
  if (synced && synced->empty()) synced.reset();
  if (plain.empty() && synced) {
    for (const auto& line : *synced) {
      if (!plain.empty()) plain += '\n';
      plain += line.text;
    }
  }
  // Blank plain text alone does not count as found, which lets the callers move on to their next
  // source.
  record.found = synced.has_value() || !util::trim(plain).empty();
  record.synced = std::move(synced);
  record.plain = std::move(plain);
  record.source = std::move(source);
  return record;
}

LyricsRecord nothing(std::string source) {
  return finish(std::nullopt, {}, std::move(source));
}

// A text as lyrics: timed lines when it has time tags, else the text itself.
LyricsRecord from_text(const std::string& text, std::string source) {
  // One valid time tag is enough to treat the whole text as timed; its untagged lines are then
  // dropped by `parse_lrc`.
  auto lines = parse_lrc(text);
  if (!lines.empty()) return finish(std::move(lines), {}, std::move(source));
  return finish(std::nullopt, text, std::move(source));
}

// At most LRC_READ_LIMIT characters of the side-car as UTF-8 (byte-order mark skipped,
// undecodable bytes replaced), or nothing when it leads out of the music folders, is not a regular
// file, cannot be read or takes longer than LRC_READ_TIME to read.
std::optional<std::string> read_sidecar(const std::filesystem::path& path,
                                        const InsideMusicFolders& inside) {
  // Calling an empty std::function would throw, so a missing check refuses the side-car here.
  if (!inside) return std::nullopt;
  std::error_code error;
  // Where it really leads: a link beside the track may point anywhere.
  const std::filesystem::path real = std::filesystem::canonical(path, error);
  // canonical also fails when the file does not exist, the plain case of a track without a
  // side-car. The check and the read below both use the resolved path.
  if (error || !inside(real)) return std::nullopt;
  // A character takes at most four bytes.
  const auto bytes =
      util::read_head(real, LRC_READ_LIMIT * 4, std::chrono::steady_clock::now() + LRC_READ_TIME);
  if (!bytes) return std::nullopt;
  std::string_view view = *bytes;
  if (view.starts_with("\xEF\xBB\xBF")) view.remove_prefix(3);
  // The byte bound can hold more than LRC_READ_LIMIT characters when they are shorter than four
  // bytes, so the limit is applied again after decoding.
  return util::first_characters(util::valid_utf8(view), LRC_READ_LIMIT);
}

// The first usable synced frame wins outright; unsynced frames and text values are joined only
// when there is none.
std::optional<LyricsRecord> from_tags(const std::filesystem::path& path) {
  auto file = platform::open_tags(path);
  if (!file) return std::nullopt;
  const platform::Lyrics lyrics = file->lyrics();
  std::vector<std::string> texts;
  for (const auto& frame : lyrics.unsynced) texts.push_back(frame.text);
  for (const auto& frame : lyrics.synced) {
    // Times counted in MPEG frames cannot be turned into seconds without the frame rate. The other
    // times are divided by 1000 below, so 12500 becomes 12.5 seconds.
    if (frame.format == platform::TimestampFormat::mpeg_frames || frame.lines.empty()) continue;
    std::vector<SyncedLine> lines;
    for (const auto& entry : frame.lines)
      lines.push_back({entry.time / 1000.0, std::string(util::trim(entry.text))});
    return finish(std::move(lines), {}, "tags");
  }
  // The keys are tried in order and the first one present ends the search, even if its values are
  // blank. Several values under that key are all kept.
  for (const std::string_view key : {"LYRICS", "UNSYNCEDLYRICS", "\u00a9lyr"}) {
    bool present = false;
    for (const auto& value : lyrics.values) {
      if (value.key != key) continue;
      present = true;
      texts.push_back(value.value);
    }
    if (present) break;
  }
  std::string joined;
  for (const auto& text : texts) {
    if (util::trim(text).empty()) continue;
    if (!joined.empty()) joined += '\n';
    joined += text;
  }
  if (joined.empty()) return std::nullopt;
  // Embedded text may itself be LRC, so it is parsed like a side-car and can still yield timed
  // lines.
  return from_text(util::valid_utf8(joined), "tags");
}

// A member of an LRCLIB record as text; empty when missing or not a text.
std::string text_member(const json& record, const char* key) {
  const auto it = record.find(key);
  return it != record.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Missing, non-numeric and non-finite values all give 0, which keeps the duration arithmetic of
// the search finite.
double number_member(const json& record, const char* key) {
  const auto it = record.find(key);
  if (it == record.end() || !it->is_number()) return 0;
  const double value = it->get<double>();
  return std::isfinite(value) ? value : 0;
}

json parse_answer(const platform::HttpResponse& response) {
  auto answer = util::read_json(response.body);
  if (!answer) throw LyricsAnswerError("LRCLIB : réponse illisible");
  return std::move(*answer);
}

// The answer of a GET, or nothing for 404. Throws on other failures.
std::optional<json> lrclib_get(const LyricsOptions& options, const std::string& path,
                               const std::vector<std::pair<std::string, std::string>>& query) {
  platform::HttpLimits limits;
  limits.connect_timeout = options.timeout;
  limits.read_timeout = options.timeout;
  // The total allows three times the single time-out: 24 seconds with the default of 8.
  limits.total_timeout = options.timeout * 3;
  limits.max_body = 4 * 1024 * 1024;
  platform::HttpClient client(lyrics_user_agent());
  auto response = client.get(options.lrclib + path + "?" + platform::form_encode(query),
                             {{"Accept", "application/json"}}, limits);
  // Must come before require_success, which would turn this ordinary "no such track" into an
  // exception.
  if (response.status == 404) return std::nullopt;
  response = platform::require_success(std::move(response));
  // A blank success body counts as no match instead of failing as unreadable JSON.
  if (util::trim(response.body).empty()) return std::nullopt;
  return parse_answer(response);
}

}  // namespace

std::string lyrics_user_agent() {
  return std::string(PRODUCT) + "/" + VERSION + " (" + std::string(PROJECT_ADDRESS) + ")";
}

std::vector<SyncedLine> parse_lrc(std::string_view text) {
  std::vector<SyncedLine> entries;
  while (!text.empty()) {
    const auto end = text.find('\n');
    const std::string_view line = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    std::vector<double> times;
    std::string words;
    for (std::size_t i = 0; i < line.size();) {
      // Time tags are removed wherever they stand in the line; any other bracket, as in
      // "[Chorus]", stays in the words.
      if (line[i] == '[') {
        if (const auto tag = time_tag(line, i)) {
          times.push_back(tag->first);
          i = tag->second;
          continue;
        }
      }
      words += line[i++];
    }
    if (times.empty()) continue;
    const std::string trimmed(util::trim(words));
    // A line with several tags is repeated once per time: "[00:10][00:50]A" gives A at 10 and A at
    // 50.
    for (const double time : times) entries.push_back({time, trimmed});
  }
  // Repeated lines are appended out of order, so a following "[00:30]B" has to move between the
  // two entries of A.
  std::stable_sort(entries.begin(), entries.end(),
                   [](const SyncedLine& a, const SyncedLine& b) { return a.seconds < b.seconds; });
  return entries;
}

std::optional<LyricsRecord> from_file(const std::filesystem::path& path,
                                      const InsideMusicFolders& inside) {
  if (path.empty()) return std::nullopt;
  try {
    std::filesystem::path sidecar = path;
    sidecar.replace_extension(".lrc");
    // A path that already ends in ".lrc" would otherwise be taken as its own side-car.
    if (sidecar != path) {
      if (const auto text = read_sidecar(sidecar, inside)) {
        LyricsRecord record = from_text(*text, "lrc");
        // A blank side-car does not hide lyrics held in the tags.
        if (record.found) return record;
      }
    }
    return from_tags(path);
  } catch (const std::exception& e) {
    log().debug("Paroles : lecture de {} impossible : {}", path.string(), e.what());
    return std::nullopt;
  }
}

// Trailing slashes are dropped because the request paths begin with one.
LyricsService::LyricsService(library::Library& library, LyricsOptions options)
    : library_(library), options_(std::move(options)) {
  while (!options_.lrclib.empty() && options_.lrclib.back() == '/') options_.lrclib.pop_back();
  if (!options_.now) options_.now = &util::epoch_now;
}

LyricsRecord LyricsService::from_lrclib(const library::Track& track) {
  if (util::trim(track.artist).empty() || util::trim(track.title).empty()) return nothing("lrclib");
  // From here on 0 means an unknown duration: it skips the exact request and turns off both the
  // tolerance and the sorting of search results.
  const double duration =
      std::isfinite(track.duration) && track.duration > 0 ? track.duration : 0.0;

  std::optional<json> match;
  if (duration > 0) {
    // Rounded to the nearest second, halves to the even one (the default rounding mode).
    const auto seconds = static_cast<long long>(std::nearbyint(duration));
    auto exact = lrclib_get(options_, "/api/get",
                            {{"artist_name", track.artist},
                             {"track_name", track.title},
                             {"album_name", track.album},
                             {"duration", std::to_string(seconds)}});
    if (exact && exact->is_object()) match = std::move(*exact);
  }
  if (!match) {
    // The candidates point into this answer, so it must stay alive and unchanged until one has
    // been copied out.
    const auto found = lrclib_get(options_, "/api/search",
                                  {{"artist_name", track.artist}, {"track_name", track.title}});
    struct Candidate {
      const json* record;
      bool synced;
      double difference;
    };
    std::vector<Candidate> candidates;
    if (found && found->is_array()) {
      for (const auto& entry : *found) {
        if (!entry.is_object()) continue;
        const bool synced = !text_member(entry, "syncedLyrics").empty();
        if (!synced && text_member(entry, "plainLyrics").empty()) continue;
        // An entry without a duration counts as 0 seconds. For a track of 200 seconds, an entry of
        // 209 is kept (difference 9), while one of 211 or without a duration is dropped.
        const double difference = std::abs(number_member(entry, "duration") - duration);
        if (duration > 0 && !(difference <= DURATION_TOLERANCE)) continue;
        candidates.push_back({&entry, synced, difference});
      }
    }
    // With no known duration there is nothing to rank by, so the first entry with text wins, in
    // LRCLIB's own order.
    if (duration > 0) {
      std::stable_sort(candidates.begin(), candidates.end(),
                       [](const Candidate& a, const Candidate& b) {
                         // Timed lyrics come before closeness: a synced entry 9 seconds off beats
                         // a plain one that matches exactly.
                         if (a.synced != b.synced) return a.synced;
                         return a.difference < b.difference;
                       });
    }
    if (!candidates.empty()) match = *candidates.front().record;
  }
  if (!match) return nothing("lrclib");
  // An instrumental is reported as not found, whatever text its record carries.
  if (const auto it = match->find("instrumental");
      it != match->end() && it->is_boolean() && it->get<bool>())
    return nothing("lrclib");
  return finish(parse_lrc(text_member(*match, "syncedLyrics")),
                util::valid_utf8(text_member(*match, "plainLyrics")), "lrclib");
}

LyricsRecord LyricsService::get_lyrics(const library::Track& track, bool online,
                                       const InsideMusicFolders& inside) {
  // An empty kind is treated as ordinary audio.
  if (!track.kind.empty() && track.kind != "audio") return nothing("legacy");
  // Local files are read on every call and not cached, so a side-car added later takes precedence
  // over a cached answer.
  if (auto local = from_file(track.path, inside); local && local->found) return std::move(*local);

  if (auto cached = library_.lyrics_cache(track.path, track.subsong)) {
    // A miss without a fetch time gets age `now`, counted from the epoch, so it is asked again; a
    // cached find does not expire.
    const double age = options_.now() - cached->fetched_at.value_or(0);
    if (cached->found || age < RETRY_MISSING) return std::move(*cached);
  }
  // Tested after the cache, so lyrics fetched earlier are still served offline.
  if (!online) return nothing("off");

  LyricsRecord answer;
  try {
    answer = from_lrclib(track);
  } catch (const std::exception& e) {
    log().warning("Paroles : LRCLIB n'a pas répondu pour {} : {}", track.title, e.what());
    // Not saved, so the next call asks again instead of waiting out RETRY_MISSING.
    return nothing("error");
  }
  try {
    // Misses are stored as well, which is what holds back repeated requests. A failed write costs
    // only the cache entry; the answer is still returned.
    library_.save_lyrics(track.path, track.subsong, answer);
  } catch (const std::exception& e) {
    log().warning("Paroles : cache non écrit : {}", e.what());
  }
  return answer;
}

}  // namespace corvane::covers
