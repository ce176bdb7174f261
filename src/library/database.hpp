#pragma once
// Move-only owner of one SQLite connection.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string_view>

struct sqlite3;

namespace corvane::library {

class Database {
 public:
  // Opens (creating when missing) the database file for reading and writing, usable from any
  // thread (serialized mode); with `read_only`, an existing file that is never written. Throws
  // SqliteError.
  explicit Database(const std::filesystem::path& file, bool read_only = false);
  ~Database();
  Database(Database&& other) noexcept;
  Database& operator=(Database&& other) noexcept;
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;

  // Runs one or more statements without results (schema, pragmas). Throws SqliteError.
  void exec(std::string_view sql);
  // Rows changed by the last INSERT, UPDATE or DELETE.
  int changes() const noexcept;
  // Rows changed by every INSERT, UPDATE or DELETE of this connection since it opened (rolled-back
  // ones too).
  std::int64_t total_changes() const noexcept;
  std::int64_t last_insert_rowid() const noexcept;
  // True while a transaction is open.
  bool in_transaction() const noexcept;
  // Milliseconds a statement waits for another process's lock before failing with SQLITE_BUSY.
  void set_busy_timeout(int milliseconds);

  // Copies every page of this database into `target` with SQLite's online backup, in one pass.
  // The caller keeps other writers of this connection out for the time of the copy.
  void copy_to(Database& target);

  // The raw handle, for the wrapper classes of this folder only.
  sqlite3* handle() const noexcept { return db_; }

 private:
  sqlite3* db_ = nullptr;
};

// While it lives, statements of the connection that run past `limit` from its construction stop
// with SQLITE_INTERRUPT (SqliteError). The caller holds the connection's lock throughout, so no
// other thread's statement runs under the limit. One at a time per connection.
class QueryTimeLimit {
 public:
  QueryTimeLimit(Database& db, std::chrono::milliseconds limit);
  ~QueryTimeLimit();
  QueryTimeLimit(const QueryTimeLimit&) = delete;
  QueryTimeLimit& operator=(const QueryTimeLimit&) = delete;

 private:
  sqlite3* db_;
  std::chrono::steady_clock::time_point deadline_;
};

}  // namespace corvane::library
