#pragma once
// The one error type of the SQLite wrapper.

#include <stdexcept>
#include <string>
#include <utility>

struct sqlite3;

namespace corvane::library {

// A failed SQLite call: the SQLite result code and a message made of what was being done and
// SQLite's own text (sqlite3_errmsg).
class SqliteError : public std::runtime_error {
 public:
  SqliteError(int code, const std::string& message, std::string reason = {})
      : std::runtime_error(message), code_(code), reason_(std::move(reason)) {}

  // Builds the error from the connection's last error. Call it right after the failing call, on
  // the thread (and under the lock) that made it.
  static SqliteError from(sqlite3* db, int code, const std::string& context);

  int code() const noexcept { return code_; }
  // SQLite's own text, without what was being done (no SQL): what may be shown outside.
  const std::string& reason() const noexcept { return reason_; }

 private:
  int code_;
  std::string reason_;
};

}  // namespace corvane::library
