// The cache of lyrics found online, by (path, subsong).

#include "library/library.hpp"
#include "library/statement.hpp"
#include "util/json_read.hpp"
#include "util/json_text.hpp"
#include "util/time.hpp"

#include <nlohmann/json.hpp>

#include <cmath>

namespace corvane::library {
namespace {

// The stored JSON text of timed lines, or nullopt for a text that is not a list of
// [seconds, line] pairs (a damaged row reads as having no timed lines).
std::optional<std::vector<SyncedLine>> parse_synced(const std::string& text) {
  const auto json = util::read_json(text).value_or(nlohmann::json());
  if (!json.is_array()) return std::nullopt;
  std::vector<SyncedLine> lines;
  for (const auto& item : json) {
    if (!item.is_array() || item.size() != 2 || !item[0].is_number() || !item[1].is_string())
      return std::nullopt;
    lines.push_back({item[0].get<double>(), item[1].get<std::string>()});
  }
  return lines;
}

std::string synced_json(const std::vector<SyncedLine>& lines) {
  auto json = nlohmann::json::array();
  for (const auto& line : lines)
    json.push_back({std::isfinite(line.seconds) ? line.seconds : 0.0, line.text});
  // Lines come from tags and online answers: replace ill-formed UTF-8 rather than fail.
  return util::json_text(json);
}

}  // namespace

std::optional<LyricsRecord> Library::lyrics_cache(std::string_view path, int subsong) {
  std::lock_guard lock(mutex_);
  Statement s(db_,
              "SELECT found, synced, plain, fetched_at FROM lyrics WHERE path = ? AND subsong = ?");
  s.bind(1, path).bind(2, subsong);
  if (!s.step()) return std::nullopt;
  LyricsRecord record;
  record.found = s.column_int(0) != 0;
  if (!s.is_null(1)) record.synced = parse_synced(s.column_text(1));
  record.plain = s.column_text(2);
  record.source = "lrclib";
  record.fetched_at = s.column_double(3);
  return record;
}

void Library::save_lyrics(std::string_view path, int subsong, const LyricsRecord& result) {
  Value synced;
  if (result.synced && !result.synced->empty()) synced = synced_json(*result.synced);
  std::lock_guard lock(mutex_);
  Statement s(db_,
              "INSERT OR REPLACE INTO lyrics (path, subsong, found, synced, plain, fetched_at) "
              "VALUES (?, ?, ?, ?, ?, ?)");
  s.bind(1, path)
      .bind(2, subsong)
      .bind(3, result.found)
      .bind(4, synced)
      .bind(5, result.plain)
      .bind(6, util::epoch_now())
      .execute();
}

}  // namespace corvane::library
