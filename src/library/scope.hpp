#pragma once
// Scopes of the browsing views: a tab of the interface (all, music, retro, consoles) or one
// format, with optional genre and year selections, turned into SQL conditions whose values are
// all bound parameters.

#include "library/value.hpp"

#include <nlohmann/json_fwd.hpp>

#include <string>
#include <string_view>
#include <vector>

namespace corvane::library {

// A scope argument after cleaning. `name` is any text (names outside the known ones mean "all");
// `genres` and `years` are cleaned selections (see clean_filter_values), empty when none.
struct Scope {
  std::string name = "all";
  std::vector<std::string> genres;
  std::vector<std::string> years;
};

// The page's scope argument: a text is a scope name; an object is a filter record with `scope`
// (a text, default "all"), `genres` and `years`; anything else is "all".
Scope parse_scope(const nlohmann::json& argument);

// Cleans one list of filter values: anything but a list gives none; the first 300 items are
// looked at; text and integer items become their text, trimmed, lower-cased (ASCII letters, as
// genre_value does) and cut to 100 characters; items holding NUL, items of other types and
// repeats are dropped; the order stays.
std::vector<std::string> clean_filter_values(const nlohmann::json& values);
// The same, then keeps only empty texts and four-digit years.
std::vector<std::string> clean_year_values(const nlohmann::json& values);

// A genre as a filter value: trimmed of blanks, ASCII letters lower-cased, cut to 100 characters.
// The same rule as the SQL expression genre_value_sql, so that a value offered by `facets`
// selects exactly the tracks it counts.
std::string genre_value(std::string_view genre);
// The SQL expression of genre_value for the `genre` column of the tracks aliased `alias`.
std::string genre_value_sql(std::string_view alias);

// A piece of SQL and the values of its "?" parameters, in order.
struct SqlCondition {
  std::string sql = "1";
  std::vector<Value> params;
};

// The condition on `albums` rows (aliased `album_alias`) and on `tracks` rows (aliased
// `track_alias`) of a scope, with the junk and duplicate flags. An album is in the scope only
// when at least one of its tracks is visible.
struct ScopeConditions {
  SqlCondition album;
  SqlCondition track;
};
ScopeConditions scope_conditions(const Scope& scope, bool hide_junk, bool hide_dups,
                                 std::string_view album_alias = "a",
                                 std::string_view track_alias = "t");

// The kind groups of the views: "retro" (default, and for any other value), "consoles", "music",
// as the SQL list of their kinds ("('module', 'sid', 'amiga')").
std::string_view kind_group_sql(std::string_view group);

}  // namespace corvane::library
