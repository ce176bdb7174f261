/*
 * Bridges SQLite's C callback interface to util::search_fold: add_fold_function registers the
 * callback on a connection, and the callback turns C++ exceptions into SQL errors.
 */
#include "library/fold_function.hpp"

#include "library/database.hpp"
#include "library/sqlite_error.hpp"
#include "util/search_fold.hpp"

#include <sqlite3.h>

#include <exception>
#include <string>
#include <string_view>

namespace corvane::library {
namespace {

void fold(sqlite3_context* context, int, sqlite3_value** values) {
  if (sqlite3_value_type(values[0]) == SQLITE_NULL) return sqlite3_result_null(context);
  // The text is asked for before its size: this call may convert the value, and the byte count
  // then describes the converted text. The number 12 becomes "12", size 2.
  const auto* text = reinterpret_cast<const char*>(sqlite3_value_text(values[0]));
  const int size = sqlite3_value_bytes(values[0]);
  try {
    const std::string folded =
        util::search_fold(std::string_view(text ? text : "", static_cast<std::size_t>(size)));
    // SQLITE_TRANSIENT makes SQLite take its own copy, needed because `folded` dies with this
    // block.
    sqlite3_result_text(context, folded.data(), static_cast<int>(folded.size()), SQLITE_TRANSIENT);
  } catch (const std::exception& e) {
    sqlite3_result_error(context, e.what(), -1);
  }
}

}  // namespace

void add_fold_function(Database& db) {
  const int code = sqlite3_create_function_v2(
      db.handle(), "corvane_fold", 1, SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_DIRECTONLY,
      nullptr, &fold, nullptr, nullptr, nullptr);
  if (code != SQLITE_OK) throw SqliteError::from(db.handle(), code, "corvane_fold");
}

}  // namespace corvane::library
