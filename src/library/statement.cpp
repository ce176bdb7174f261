/*
 * Runs one SQL statement at a time through SQLite's C interface. The constructor compiles the
 * text, bind fills the parameters, step moves to each row, the column functions read the current
 * one, and the destructor frees the handle. SQLite failures in preparing, binding and stepping are
 * thrown as SqliteError, and wrong use as std::invalid_argument. query_rows and for_each_row_in go
 * through this whole sequence with short-lived statements.
 */
#include "library/statement.hpp"

#include "library/database.hpp"
#include "library/sqlite_error.hpp"
#include "util/text.hpp"

#include <sqlite3.h>

#include <stdexcept>
#include <utility>

namespace corvane::library {
namespace {

// Bound values do not appear in messages, since the SQL still has its question marks.
std::string excerpt(std::string_view sql) {
  constexpr std::size_t kMax = 80;
  return sql.size() <= kMax ? std::string(sql) : std::string(sql.substr(0, kMax)) + "…";
}

}  // namespace

Statement::Statement(Database& db, std::string_view sql) {
  const char* tail = nullptr;
  const int rc =
      sqlite3_prepare_v2(db.handle(), sql.data(), static_cast<int>(sql.size()), &stmt_, &tail);
  if (rc != SQLITE_OK) {
    // SQLite leaves the handle null on error, so this does nothing and the connection's message is
    // still there to be read.
    sqlite3_finalize(stmt_);
    stmt_ = nullptr;
    throw SqliteError::from(db.handle(), rc, "préparation de « " + excerpt(sql) + " »");
  }
  // Empty text or a lone comment compiles without error but gives no statement.
  if (stmt_ == nullptr) throw std::invalid_argument("instruction SQL vide");
  // A second statement would be silently ignored by SQLite: refuse it.
  for (const char* end = sql.data() + sql.size(); tail != nullptr && tail < end; ++tail) {
    // Blanks and extra semicolons may follow; anything else is refused, even a comment, as in
    // "SELECT 1; -- x".
    if (*tail != ' ' && *tail != '\n' && *tail != '\t' && *tail != '\r' && *tail != ';') {
      // The destructor does not run when a constructor throws, so the handle must be freed here.
      sqlite3_finalize(stmt_);
      stmt_ = nullptr;
      throw std::invalid_argument("une seule instruction SQL attendue : « " + excerpt(sql) + " »");
    }
  }
}

Statement::~Statement() {
  sqlite3_finalize(stmt_);
}

// The source is left with a null handle, which its destructor can finalize without effect.
Statement::Statement(Statement&& other) noexcept : stmt_(std::exchange(other.stmt_, nullptr)) {}

Statement& Statement::operator=(Statement&& other) noexcept {
  // Without this test, a self-move would finalize the handle and then keep it.
  if (this != &other) {
    sqlite3_finalize(stmt_);
    stmt_ = std::exchange(other.stmt_, nullptr);
  }
  return *this;
}

// After a step, call reset() before binding again: SQLite refuses to bind on a statement that has
// been run, and this throws.
Statement& Statement::bind(int index, const Value& value) {
  int rc = SQLITE_OK;
  const auto& v = value.variant();
  if (std::holds_alternative<std::nullptr_t>(v)) {
    rc = sqlite3_bind_null(stmt_, index);
  } else if (const auto* i = std::get_if<std::int64_t>(&v)) {
    rc = sqlite3_bind_int64(stmt_, index, *i);
  } else if (const auto* d = std::get_if<double>(&v)) {
    rc = sqlite3_bind_double(stmt_, index, *d);
  } else {
    const auto& s = std::get<std::string>(v);
    // SQLITE_TRANSIENT makes SQLite copy the text, so the value need not outlive this call.
    rc = sqlite3_bind_text64(stmt_, index, s.data(), s.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
  }
  if (rc != SQLITE_OK)
    throw SqliteError::from(
        sqlite3_db_handle(stmt_), rc,
        "paramètre " + std::to_string(index) + " de « " + excerpt(sqlite3_sql(stmt_)) + " »");
  return *this;
}

Statement& Statement::bind_all(std::span<const Value> values) {
  // SQLite would silently read a parameter left unbound as NULL, so the count is checked before
  // any binding.
  if (static_cast<int>(values.size()) != parameter_count())
    throw std::invalid_argument("« " + excerpt(sqlite3_sql(stmt_)) + " » attend " +
                                std::to_string(parameter_count()) + " paramètres, " +
                                std::to_string(values.size()) + " donnés");
  for (std::size_t i = 0; i < values.size(); ++i) bind(static_cast<int>(i) + 1, values[i]);
  return *this;
}

int Statement::parameter_count() const noexcept {
  return sqlite3_bind_parameter_count(stmt_);
}

// After false, do not step again without a reset: SQLite would run the statement from the start.
bool Statement::step() {
  const int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  // Read the message before the reset, which may replace it.
  SqliteError error =
      SqliteError::from(sqlite3_db_handle(stmt_), rc, "« " + excerpt(sqlite3_sql(stmt_)) + " »");
  sqlite3_reset(stmt_);
  throw error;
}

int Statement::execute() {
  while (step()) {
  }
  // SQLite updates this count for INSERT, UPDATE and DELETE only; after other statements it is
  // still that of an earlier change.
  return sqlite3_changes(sqlite3_db_handle(stmt_));
}

void Statement::reset() noexcept {
  sqlite3_reset(stmt_);
  // sqlite3_reset keeps the bindings, hence the separate call.
  sqlite3_clear_bindings(stmt_);
}

int Statement::column_count() const noexcept {
  return sqlite3_column_count(stmt_);
}

std::string Statement::column_name(int column) const {
  const char* name = sqlite3_column_name(stmt_, column);
  return name != nullptr ? name : std::string();
}

bool Statement::is_null(int column) const noexcept {
  return sqlite3_column_type(stmt_, column) == SQLITE_NULL;
}

// NULL reads as 0; column_optional_int tells the two apart.
std::int64_t Statement::column_int(int column) const noexcept {
  return sqlite3_column_int64(stmt_, column);
}

double Statement::column_double(int column) const noexcept {
  return sqlite3_column_double(stmt_, column);
}

std::string Statement::column_text(int column) const {
  const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, column));
  if (text == nullptr) return {};
  // The size is asked after the text, because the conversion to text can change it. Using it keeps
  // any NUL inside the value, and the copy outlives the next step.
  return std::string(text, static_cast<std::size_t>(sqlite3_column_bytes(stmt_, column)));
}

std::optional<std::int64_t> Statement::column_optional_int(int column) const noexcept {
  if (is_null(column)) return std::nullopt;
  return column_int(column);
}

std::optional<double> Statement::column_optional_double(int column) const noexcept {
  if (is_null(column)) return std::nullopt;
  return column_double(column);
}

Value Statement::column_value(int column) const {
  // The stored type picks the reader, so a text "12" stays text and does not become a number.
  switch (sqlite3_column_type(stmt_, column)) {
    case SQLITE_INTEGER:
      return Value(column_int(column));
    case SQLITE_FLOAT:
      return Value(column_double(column));
    case SQLITE_NULL:
      return Value();
    default:  // TEXT, and BLOB read as its bytes
      return Value(column_text(column));
  }
}

Row Statement::row() const {
  Row row;
  const int n = column_count();
  for (int i = 0; i < n; ++i) row.add(column_name(i), column_value(i));
  return row;
}

std::vector<Row> query_rows(Database& db, std::string_view sql, std::span<const Value> params) {
  Statement statement(db, sql);
  // Also checks an empty list: SQL with a question mark and no values throws.
  statement.bind_all(params);
  std::vector<Row> rows;
  while (statement.step()) rows.push_back(statement.row());
  return rows;
}

void for_each_row_in(Database& db, std::string_view head, std::span<const Value> values,
                     const std::function<void(const Statement&)>& row) {
  // With 1200 values, three statements run, for 500, 500 and 200. An ORDER BY could thus sort only
  // within a batch, and a value repeated in two batches gives its rows twice.
  util::for_each_batch(values, LIST_VALUES_PER_STATEMENT, [&](std::span<const Value> batch) {
    Statement statement(db, std::string(head) + util::sql_placeholders(batch.size()) + ")");
    // `head` cannot have parameters of its own: the count would exceed the batch and bind_all
    // would throw.
    statement.bind_all(batch);
    while (statement.step()) row(statement);
  });
}

}  // namespace corvane::library
