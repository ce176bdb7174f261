/*
 * Owns one SQLite connection: opens it, runs statements, reads its counters, copies its content
 * and bounds statement time. Failures are thrown as SqliteError, built from the handle right after
 * the failing call. That handle is the only state of a connection; a moved-from object holds null,
 * which the destructor and move assignment skip. A time limit borrows the handle, so it must end
 * before the connection closes.
 */
#include "library/database.hpp"

#include "library/sqlite_error.hpp"

#include <sqlite3.h>

#include <string>
#include <utility>

namespace corvane::library {

Database::Database(const std::filesystem::path& file, bool read_only) {
  const int flags =
      (read_only ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE) |
      SQLITE_OPEN_FULLMUTEX;
  // SQLite takes file names in UTF-8 on every platform.
  const std::u8string u8 = file.u8string();
  const std::string name(u8.begin(), u8.end());
  const int rc = sqlite3_open_v2(name.c_str(), &db_, flags, nullptr);
  if (rc != SQLITE_OK) {
    // The error is built from the handle, so it comes before the close. The destructor does not
    // run when a constructor throws, so the handle has to be released here.
    SqliteError error = SqliteError::from(db_, rc, "ouverture de " + name);
    sqlite3_close(db_);  // a handle is returned even on failure
    db_ = nullptr;
    throw error;
  }
  sqlite3_extended_result_codes(db_, 1);
}

Database::~Database() {
  // sqlite3_close_v2 defers the close until every statement is finalized.
  if (db_ != nullptr) sqlite3_close_v2(db_);
}

Database::Database(Database&& other) noexcept : db_(std::exchange(other.db_, nullptr)) {}

Database& Database::operator=(Database&& other) noexcept {
  if (this != &other) {
    if (db_ != nullptr) sqlite3_close_v2(db_);
    db_ = std::exchange(other.db_, nullptr);
  }
  return *this;
}

void Database::exec(std::string_view sql) {
  // sqlite3_exec needs a terminating null, which a string_view does not guarantee.
  const std::string text(sql);
  const int rc = sqlite3_exec(db_, text.c_str(), nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) throw SqliteError::from(db_, rc, "SQL");
}

int Database::changes() const noexcept {
  return sqlite3_changes(db_);
}

std::int64_t Database::total_changes() const noexcept {
  return sqlite3_total_changes64(db_);
}

std::int64_t Database::last_insert_rowid() const noexcept {
  return sqlite3_last_insert_rowid(db_);
}

bool Database::in_transaction() const noexcept {
  // Autocommit is off from BEGIN until COMMIT or ROLLBACK, so 0 means a transaction is open.
  return sqlite3_get_autocommit(db_) == 0;
}

void Database::set_busy_timeout(int milliseconds) {
  const int rc = sqlite3_busy_timeout(db_, milliseconds);
  if (rc != SQLITE_OK) throw SqliteError::from(db_, rc, "busy_timeout");
}

QueryTimeLimit::QueryTimeLimit(Database& db, std::chrono::milliseconds limit)
    : db_(db.handle()), deadline_(std::chrono::steady_clock::now() + limit) {
  // Called every few thousand virtual-machine steps; a non-zero answer interrupts the statement.
  constexpr int STEPS = 4000;
  // SQLite keeps the address of this object until the destructor clears the handler, so the object
  // must not move in memory.
  sqlite3_progress_handler(
      db_, STEPS,
      [](void* self) -> int {
        return std::chrono::steady_clock::now() > static_cast<QueryTimeLimit*>(self)->deadline_;
      },
      this);
}

QueryTimeLimit::~QueryTimeLimit() {
  sqlite3_progress_handler(db_, 0, nullptr, nullptr);
}

void Database::copy_to(Database& target) {
  sqlite3_backup* backup = sqlite3_backup_init(target.db_, "main", db_, "main");
  if (backup == nullptr) throw SqliteError::from(target.db_, sqlite3_errcode(target.db_), "copie");
  // -1 copies all remaining pages in one step. Success is SQLITE_DONE, so a busy or locked
  // database throws as well, after the backup object is released.
  const int rc = sqlite3_backup_step(backup, -1);
  sqlite3_backup_finish(backup);
  if (rc != SQLITE_DONE) throw SqliteError::from(target.db_, rc, "copie");
}

}  // namespace corvane::library
