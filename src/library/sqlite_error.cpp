/*
 * Turns a failed SQLite call into an exception, using the connection's message, or the code's
 * generic text without one.
 */
#include "library/sqlite_error.hpp"

#include <sqlite3.h>

namespace corvane::library {

SqliteError SqliteError::from(sqlite3* db, int code, const std::string& context) {
  const char* text = db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(code);
  const std::string reason = text != nullptr ? text : sqlite3_errstr(code);
  return SqliteError(code, context + ": " + reason, reason);
}

}  // namespace corvane::library
