#include "library/restore_check.hpp"

#include "library/backup.hpp"
#include "library/database.hpp"
#include "library/library.hpp"
#include "library/sqlite_error.hpp"
#include "library/statement.hpp"
#include "library/tag_reading.hpp"
#include "library/transaction.hpp"
#include "util/language.hpp"
#include "util/text.hpp"
#include "util/utf8.hpp"

#include <algorithm>
#include <array>
#include <optional>

namespace corvane::library {
namespace {

namespace fs = std::filesystem;

// An album key is two tag texts and a separator.
constexpr std::size_t MAX_KEY_CHARS = 2 * MAX_TAG_CHARS + 1;

#if defined(_WIN32) || defined(__APPLE__)
constexpr bool PATHS_IGNORE_CASE = true;
#else
constexpr bool PATHS_IGNORE_CASE = false;
#endif

struct TableNeeds {
  std::string_view name;
  std::vector<std::string_view> columns;
  std::vector<std::vector<std::string_view>> unique_keys;
};

// What the program reads of each table. The columns that opening adds to older files (`subsong`,
// `kind`, `junk`, the folded texts…) are not asked for; `tracks` must have a unique (path, subsong)
// once it has `subsong`, which the check below adds.
const std::vector<TableNeeds>& table_needs() {
  static const std::vector<TableNeeds> tables{
      {"tracks",
       {"id", "path", "mtime", "title", "artist", "album_artist", "album", "album_key", "track_no",
        "disc_no", "year", "genre", "duration", "added_at"},
       {}},
      {"albums",
       {"id", "key", "title", "artist", "year", "track_count", "duration", "cover_track_id",
        "added_at"},
       {{"key"}}},
      {"favorites", {"path", "subsong", "added_at"}, {{"path", "subsong"}}},
      {"plays", {"path", "subsong", "count", "last_played"}, {{"path", "subsong"}}},
      {"lyrics",
       {"path", "subsong", "found", "synced", "plain", "fetched_at"},
       {{"path", "subsong"}}},
      {"playlists", {"id", "name", "created_at", "updated_at"}, {}},
      {"playlist_items",
       {"playlist_id", "position", "path", "subsong"},
       {{"playlist_id", "position"}}},
      {"meta", {"key", "value"}, {{"key"}}},
      {"online_covers", {"album_key", "found", "checked_at"}, {{"album_key"}}},
  };
  return tables;
}

// Tables whose `id` must be the row id, as every look-up by id expects.
constexpr std::array<std::string_view, 3> ID_TABLES{"tracks", "albums", "playlists"};

std::string sql_name(std::string_view name) {
  std::string out = "\"";
  for (const char c : name) {
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

BackupError unusable(const std::string& reason) {
  return BackupError(
      tr("Bibliothèque de la sauvegarde inutilisable ({msg}) : import annulé.", {{"msg", reason}}));
}

std::vector<std::string> texts(Database& db, std::string_view sql, std::string_view bound = {}) {
  Statement s(db, sql);
  if (s.parameter_count() > 0) s.bind(1, Value(bound));
  std::vector<std::string> out;
  while (s.step()) out.push_back(s.column_text(0));
  return out;
}

bool table_exists(Database& db, std::string_view name) {
  return !texts(db, "SELECT name FROM sqlite_master WHERE type = 'table' AND name = ?", name)
              .empty();
}

bool has_unique_key(Database& db, std::string_view table, std::vector<std::string_view> key) {
  std::sort(key.begin(), key.end());
  for (const auto& index :
       texts(db, "SELECT name FROM pragma_index_list(?) WHERE \"unique\" = 1", table)) {
    auto columns = texts(db, "SELECT name FROM pragma_index_info(?)", index);
    std::sort(columns.begin(), columns.end());
    if (std::equal(columns.begin(), columns.end(), key.begin(), key.end())) return true;
  }
  return false;
}

bool id_is_row_id(Database& db, std::string_view table) {
  Statement s(db, "SELECT type, pk FROM pragma_table_info(?) WHERE name = 'id'");
  s.bind(1, Value(table));
  return s.step() && util::casefold(s.column_text(0)) == "integer" && s.column_int(1) == 1;
}

// The first thing the program needs that the file lacks, or nothing.
std::optional<std::string> missing_need(Database& db) {
  if (!table_exists(db, "tracks")) return tr("table {table} absente", {{"table", "tracks"}});
  for (const auto& table : table_needs()) {
    if (!table_exists(db, table.name)) continue;
    const auto columns = texts(db, "SELECT name FROM pragma_table_info(?)", table.name);
    const auto has = [&](std::string_view c) {
      return std::find(columns.begin(), columns.end(), c) != columns.end();
    };
    for (std::string_view column : table.columns) {
      if (!has(column))
        return tr("colonne {column} absente",
                  {{"column", std::string(table.name) + "." + std::string(column)}});
    }
    auto keys = table.unique_keys;
    if (table.name == "tracks" && has("subsong")) keys.push_back({"path", "subsong"});
    for (const auto& key : keys) {
      if (!has_unique_key(db, table.name, key))
        return tr("clé unique absente dans {table}", {{"table", std::string(table.name)}});
    }
  }
  for (std::string_view table : ID_TABLES) {
    if (table_exists(db, table) && !id_is_row_id(db, table))
      return tr("clé unique absente dans {table}", {{"table", std::string(table)}});
  }
  return std::nullopt;
}

// Triggers, views and virtual tables: none of the file's own may ever run. The search index that
// opening makes again takes the names beginning with "tracks_search".
void drop_foreign_objects(Database& db) {
  for (const auto& name : texts(db, "SELECT name FROM sqlite_master WHERE type = 'trigger'"))
    db.exec("DROP TRIGGER IF EXISTS " + sql_name(name));
  for (const auto& name : texts(db, "SELECT name FROM sqlite_master WHERE type = 'view'"))
    db.exec("DROP VIEW IF EXISTS " + sql_name(name));
  for (const auto& name : texts(db,
                                "SELECT name FROM sqlite_master WHERE type = 'table' AND "
                                "sql LIKE 'CREATE VIRTUAL TABLE%'"))
    db.exec("DROP TABLE IF EXISTS " + sql_name(name));
  for (const auto& name : texts(db,
                                "SELECT name FROM sqlite_master WHERE type = 'table' AND "
                                "substr(name, 1, 13) = 'tracks_search'"))
    db.exec("DROP TABLE IF EXISTS " + sql_name(name));
}

// Deletes the rows of files outside the folders; returns how many.
std::int64_t drop_outside_tracks(Database& db, const std::vector<std::string>& folders) {
  std::vector<std::int64_t> outside;
  {
    Statement s(db, "SELECT id, path, typeof(path) FROM tracks");
    while (s.step()) {
      const std::string path = s.column_text(1);
      if (s.column_text(2) != "text" || util::character_count(path) >= MAX_PATH_CHARACTERS ||
          !path_inside_folders(path, folders))
        outside.push_back(s.column_int(0));
    }
  }
  Statement drop(db, "DELETE FROM tracks WHERE id = ?");
  for (const std::int64_t id : outside) {
    drop.bind(1, Value(id)).execute();
    drop.reset();
  }
  return static_cast<std::int64_t>(outside.size());
}

void cut_texts(Database& db, std::string_view table, std::string_view column, std::size_t limit) {
  const std::string c = sql_name(column);
  const std::string n = std::to_string(limit);
  db.exec("UPDATE " + sql_name(table) + " SET " + c + " = substr(CAST(" + c + " AS TEXT), 1, " + n +
          ") WHERE typeof(" + c + ") = 'blob' OR length(" + c + ") > " + n);
}

// Cuts the tag texts as a scan would, and makes the albums agree with the tracks that remain.
void cut_and_tidy(Database& db, bool tracks_dropped) {
  for (std::string_view column :
       {"title", "artist", "album_artist", "album", "genre", "year", "codec", "kind"}) {
    if (column == "codec" || column == "kind") {
      // Columns that an older file gains only when it opens.
      const auto columns = texts(db, "SELECT name FROM pragma_table_info('tracks')");
      if (std::find(columns.begin(), columns.end(), column) == columns.end()) continue;
    }
    cut_texts(db, "tracks", column, MAX_TAG_CHARS);
  }
  cut_texts(db, "tracks", "album_key", MAX_KEY_CHARS);
  if (!table_exists(db, "albums")) return;
  for (std::string_view column : {"title", "artist", "year"})
    cut_texts(db, "albums", column, MAX_TAG_CHARS);
  // Album rows are made again from the tracks for the keys that lose theirs here.
  db.exec("DELETE FROM albums WHERE typeof(key) = 'blob' OR length(key) > " +
          std::to_string(MAX_KEY_CHARS) + " OR key NOT IN (SELECT album_key FROM tracks)");
  if (!tracks_dropped) return;
  db.exec(
      "UPDATE albums SET track_count = (SELECT COUNT(*) FROM tracks WHERE album_key = albums.key), "
      "duration = (SELECT COALESCE(SUM(duration), 0) FROM tracks WHERE album_key = albums.key), "
      "cover_track_id = (SELECT MIN(id) FROM tracks WHERE album_key = albums.key)");
  if (table_exists(db, "meta"))
    db.exec("DELETE FROM meta WHERE key = '" + std::string(Library::MARKS_META) + "'");
}

// The form in which paths are compared: normalized, without trailing separators, case-folded
// where the system ignores case.
std::string comparison_form(const fs::path& path) {
  std::string form = path.lexically_normal().make_preferred().string();
  while (form.size() > 1 && form.back() == fs::path::preferred_separator) form.pop_back();
  if constexpr (PATHS_IGNORE_CASE) form = util::casefold(form);
  return form;
}

}  // namespace

bool path_inside_folders(std::string_view path, const std::vector<std::string>& folders) {
  if (path.empty() || path.find('\0') != std::string_view::npos) return false;
  const fs::path file{std::string(path)};
  if (!file.is_absolute()) return false;
  const std::string form = comparison_form(file);
  for (const auto& folder : folders) {
    if (util::is_blank(folder) || folder.find('\0') != std::string::npos) continue;
    const fs::path root{folder};
    if (!root.is_absolute()) continue;
    std::string prefix = comparison_form(root);
    if (form == prefix) return true;
    if (prefix.back() != fs::path::preferred_separator) prefix += fs::path::preferred_separator;
    if (form.size() > prefix.size() && form.compare(0, prefix.size(), prefix) == 0) return true;
  }
  return false;
}

RestoreCheck check_restored_library(const fs::path& file,
                                    const std::vector<std::string>& music_folders) {
  RestoreCheck result;
  try {
    Database db(file);
    // Nothing that the file's schema names may have effects beyond it.
    db.exec("PRAGMA trusted_schema = OFF");
    {
      Statement check(db, "PRAGMA integrity_check(1)");
      const std::string first = check.step() ? check.column_text(0) : std::string();
      if (first != "ok") throw unusable(first);
    }
    // Before any write, so that no trigger of the file runs.
    drop_foreign_objects(db);
    if (const auto missing = missing_need(db)) throw unusable(*missing);
    Transaction tx(db);
    result.dropped_tracks = drop_outside_tracks(db, music_folders);
    cut_and_tidy(db, result.dropped_tracks > 0);
    tx.commit();
  } catch (const SqliteError& e) {
    throw unusable(e.reason().empty() ? std::string(e.what()) : e.reason());
  }
  return result;
}

}  // namespace corvane::library
