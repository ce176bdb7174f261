/*
 * Turns the page's scope argument into SQL conditions for albums and tracks. parse_scope cleans
 * the argument into a Scope, resolve_base maps its name to base conditions, and track_condition
 * adds the junk, duplicate, genre and year tests. scope_conditions runs both and, when there are
 * such extras, repeats the track test inside the album condition. Codecs, genres and years become
 * bound parameters, pushed in the order of their question marks, so a new test must add its text
 * and its values at the same place.
 */
#include "library/scope.hpp"

#include "util/text.hpp"
#include "util/utf8.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <optional>

namespace corvane::library {
namespace {

// The parentheses belong to the text, because it is pasted straight after IN.
constexpr std::string_view kLegacyKinds = "('module', 'sid', 'amiga')";
constexpr std::string_view kConsoleKinds = "('game', 'stream', 'midi')";

// Counts the items looked at, so dropped ones use it up too; it also bounds the question marks of
// an IN list.
constexpr std::size_t kMaxFilterItems = 300;
// genre_value_sql writes this length as a literal 100. The two must change together, or long
// genres would stop matching their own filter value.
constexpr std::size_t kMaxFilterChars = 100;
constexpr std::size_t kMaxCodecChars = 16;

// Filter values and genres lose util::trim's ASCII white space; genre_value_sql trims the same set.
using util::trim;

// Decides whether resolve_base filters on one codec: "S3M" passes, while "s3m", an empty name and
// 17 characters fail.
bool is_codec_name(std::string_view name) {
  if (name.empty() || name.size() > kMaxCodecChars) return false;
  return std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
  });
}

bool is_year(std::string_view text) {
  return text.size() == 4 &&
         std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Both names go into the SQL unquoted, so they must be plain identifiers.
std::string column(std::string_view alias, std::string_view name) {
  return std::string(alias) + "." + std::string(name);
}

// The base scope's two conditions, before the junk, duplicate, genre and year extras. The track
// condition is made for `track_alias`; the album condition's own subqueries use the alias "x".
struct BaseScope {
  std::string album;  // condition on the album aliased `album_alias`
  std::vector<Value> album_params;
  std::string kinds;                 // the SQL list of kinds of the track condition, or empty
  std::optional<std::string> codec;  // the codec of the track condition
};

BaseScope resolve_base(std::string_view name, std::string_view album_alias) {
  const std::string key = column(album_alias, "key");
  // The codec is left as a question mark: a caller that passes with_codec must add exactly one
  // value to album_params.
  const auto some_track = [&](std::string_view kinds, bool with_codec) {
    return "EXISTS (SELECT 1 FROM tracks x WHERE x.album_key = " + key +
           (with_codec ? " AND x.codec = ?" : "") + " AND x.kind IN " + std::string(kinds) + ")";
  };
  const std::string retro = column(album_alias, "retro");
  BaseScope base;
  if (name == "music") {
    base.album = retro + " = 0";
    base.kinds = "('audio')";
  } else if (name == "retro") {
    base.album = retro + " = 1 AND " + some_track(kLegacyKinds, false);
    base.kinds = kLegacyKinds;
  } else if (name == "consoles") {
    base.album = retro + " = 1 AND " + some_track(kConsoleKinds, false);
    base.kinds = kConsoleKinds;
  } else {
    struct Format {
      std::string_view prefix;
      std::string_view kinds;
      std::string_view group;
    };
    constexpr Format kFormats[] = {{"codec:", kLegacyKinds, "retro"},
                                   {"gcodec:", kConsoleKinds, "consoles"},
                                   {"mcodec:", "('audio')", "music"}};
    for (const auto& format : kFormats) {
      if (!name.starts_with(format.prefix)) continue;
      const std::string_view codec = name.substr(format.prefix.size());
      // A malformed codec widens to its own group, not to everything: "codec:mod" is lower case,
      // so it gives the "retro" scope. The recursion stops there, since the group names are
      // matched above.
      if (!is_codec_name(codec)) return resolve_base(format.group, album_alias);
      base.album = some_track(format.kinds, true);
      base.album_params.emplace_back(codec);
      base.kinds = format.kinds;
      base.codec = std::string(codec);
      return base;
    }
    base.album = "1";  // "all" and every name outside the table
  }
  return base;
}

// The scope's track condition with every extra, for the tracks aliased `alias`.
SqlCondition track_condition(const BaseScope& base, const Scope& scope, bool hide_junk,
                             bool hide_dups, std::string_view alias) {
  SqlCondition out;
  std::vector<std::string> parts;
  if (base.codec) {
    parts.push_back(column(alias, "codec") + " = ?");
    out.params.emplace_back(*base.codec);
  }
  if (!base.kinds.empty()) parts.push_back(column(alias, "kind") + " IN " + base.kinds);
  if (hide_junk) parts.push_back(column(alias, "junk") + " = 0");
  if (hide_dups) parts.push_back(column(alias, "dup") + " = 0");
  if (!scope.genres.empty()) {
    // The stored genre goes through the same rule as the selection, so a stored " Rock" matches
    // "rock", and a NULL genre matches an empty selection.
    parts.push_back(genre_value_sql(alias) + " IN (" + util::sql_placeholders(scope.genres.size()) +
                    ")");
    for (const auto& genre : scope.genres) out.params.emplace_back(genre);
  }
  if (!scope.years.empty()) {
    std::vector<std::string> years;
    // An empty text selects the tracks without a usable year, which needs tests of its own instead
    // of a place in the IN list.
    bool empty_year = false;
    for (const auto& year : scope.years) {
      if (year.empty())
        empty_year = true;
      else
        years.push_back(year);
    }
    const std::string year = column(alias, "year");
    std::string sql;
    if (!years.empty()) {
      sql = year + " IN (" + util::sql_placeholders(years.size()) + ")";
      for (auto& y : years) out.params.emplace_back(std::move(y));
    }
    if (empty_year) {
      if (!sql.empty()) sql += " OR ";
      // NULL is tested apart because NOT GLOB on NULL gives NULL, not true. '0000' has four digits
      // and passes the pattern, so it is named too. A stored "199" or "1994-05" counts as no
      // usable year.
      sql += year + " IS NULL OR " + year + " NOT GLOB '[0-9][0-9][0-9][0-9]' OR " + year +
             " = '0000'";
    }
    // The parentheses keep these ORs together once the parts are joined with AND.
    parts.push_back("(" + sql + ")");
  }
  // With nothing to restrict, the default "1" stays, so the result can still follow an AND.
  if (parts.empty()) return out;
  // Drops the default "1": the loop leaves out the first AND when the text is empty.
  out.sql.clear();
  for (const auto& part : parts) out.sql += (out.sql.empty() ? "" : " AND ") + part;
  return out;
}

std::vector<std::string> clean_values(const nlohmann::json& values, bool years_only) {
  std::vector<std::string> out;
  if (!values.is_array()) return out;
  const std::size_t count = std::min(values.size(), kMaxFilterItems);
  for (std::size_t i = 0; i < count; ++i) {
    const auto& item = values[i];
    std::string text;
    if (item.is_string())
      text = util::valid_utf8(item.get_ref<const std::string&>());
    else if (item.is_number_integer())  // signed and unsigned, not booleans or reals
      text = item.dump();
    else
      continue;
    // Trimming and lower-casing come before the duplicate check, so " Rock " and "ROCK" give one
    // item.
    text = util::first_characters(util::ascii_lower(trim(text)), kMaxFilterChars);
    if (text.find('\0') != std::string::npos) continue;
    // Empty text passes because track_condition gives it a meaning; the integer 1994 has become
    // "1994" and passes as well.
    if (years_only && !text.empty() && !is_year(text)) continue;
    if (std::find(out.begin(), out.end(), text) == out.end()) out.push_back(std::move(text));
  }
  return out;
}

}  // namespace

std::vector<std::string> clean_filter_values(const nlohmann::json& values) {
  return clean_values(values, false);
}

std::vector<std::string> clean_year_values(const nlohmann::json& values) {
  return clean_values(values, true);
}

Scope parse_scope(const nlohmann::json& argument) {
  Scope scope;
  if (argument.is_string()) {
    // The name is not normalised, and resolve_base compares it exactly: "Music" is treated as
    // "all".
    scope.name = argument.get<std::string>();
  } else if (argument.is_object()) {
    if (auto it = argument.find("scope"); it != argument.end() && it->is_string())
      scope.name = it->get<std::string>();
    if (auto it = argument.find("genres"); it != argument.end())
      scope.genres = clean_filter_values(*it);
    if (auto it = argument.find("years"); it != argument.end())
      scope.years = clean_year_values(*it);
  }
  return scope;
}

std::string genre_value(std::string_view genre) {
  return util::first_characters(util::ascii_lower(trim(util::valid_utf8(genre))), kMaxFilterChars);
}

// The list holds space, tab, line feed, carriage return, vertical tab and form feed; without it,
// SQLite's trim would remove spaces only.
std::string genre_value_sql(std::string_view alias) {
  // SQLite's lower() folds ASCII letters only, as util::ascii_lower; substr counts characters.
  return "substr(lower(trim(COALESCE(" + column(alias, "genre") +
         ", ''), char(32, 9, 10, 13, 11, 12))), 1, 100)";
}

// album_alias must be neither "x" nor "y": the subqueries use these names, and the inner table
// would hide the album. For "codec:MOD" with genre "jazz", the album parameters are MOD, MOD, jazz
// and the track parameters MOD, jazz.
ScopeConditions scope_conditions(const Scope& scope, bool hide_junk, bool hide_dups,
                                 std::string_view album_alias, std::string_view track_alias) {
  const BaseScope base = resolve_base(scope.name, album_alias);
  ScopeConditions out;
  out.track = track_condition(base, scope, hide_junk, hide_dups, track_alias);
  out.album.sql = base.album;
  out.album.params = base.album_params;
  const bool extras = hide_junk || hide_dups || !scope.genres.empty() || !scope.years.empty();
  if (extras) {
    // The album shows when one of its tracks meets the track condition with every extra.
    const SqlCondition visible = track_condition(base, scope, hide_junk, hide_dups, "y");
    // One subquery makes all the tests on the same track: with junk hidden, an album whose only
    // jazz track is junk does not show for "jazz", even if it has other tracks.
    out.album.sql =
        "(" + out.album.sql +
        ") AND EXISTS (SELECT 1 FROM tracks y WHERE y.album_key = " + column(album_alias, "key") +
        " AND " + visible.sql + ")";
    out.album.params.insert(out.album.params.end(), visible.params.begin(), visible.params.end());
  }
  return out;
}

// An unknown group means retro here, while an unknown scope name means all in resolve_base. The
// view points at static text, so it outlives the call.
std::string_view kind_group_sql(std::string_view group) {
  if (group == "consoles") return kConsoleKinds;
  if (group == "music") return "('audio')";
  return kLegacyKinds;
}

}  // namespace corvane::library
