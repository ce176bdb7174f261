#pragma once
// Move-only owner of one prepared SQLite statement, with typed binding and column reading.

#include "library/value.hpp"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

struct sqlite3_stmt;

namespace corvane::library {

class Database;

class Statement {
 public:
  // Prepares one statement. Throws SqliteError (with SQLite's text) on a syntax error.
  Statement(Database& db, std::string_view sql);
  ~Statement();
  Statement(Statement&& other) noexcept;
  Statement& operator=(Statement&& other) noexcept;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  // Parameters are numbered from 1, as in SQLite.
  Statement& bind(int index, const Value& value);
  // Binds every parameter in order; the count must equal the statement's parameter count
  // (std::invalid_argument otherwise).
  Statement& bind_all(std::span<const Value> values);
  int parameter_count() const noexcept;

  // Runs to the next row: true when a row is ready, false when done. Throws SqliteError.
  bool step();
  // Runs to the end and returns the number of rows changed.
  int execute();
  // Makes the statement ready to run again and clears its bindings.
  void reset() noexcept;

  int column_count() const noexcept;
  std::string column_name(int column) const;
  bool is_null(int column) const noexcept;
  std::int64_t column_int(int column) const noexcept;
  double column_double(int column) const noexcept;
  // Text of the column; empty for NULL.
  std::string column_text(int column) const;
  std::optional<std::int64_t> column_optional_int(int column) const noexcept;
  std::optional<double> column_optional_double(int column) const noexcept;
  Value column_value(int column) const;
  // The current row, keyed by column name.
  Row row() const;

 private:
  sqlite3_stmt* stmt_ = nullptr;
};

// Prepares, binds and runs `sql` and returns all its rows.
std::vector<Row> query_rows(Database& db, std::string_view sql, std::span<const Value> params = {});

// Values of a list per statement: below SQLite's limit on bound parameters.
inline constexpr std::size_t LIST_VALUES_PER_STATEMENT = 500;

// Runs `head` (which ends with "IN (") completed by a list of `values` and ")", in one statement
// per LIST_VALUES_PER_STATEMENT values, and calls `row` at each row of each; nothing runs for an
// empty list.
void for_each_row_in(Database& db, std::string_view head, std::span<const Value> values,
                     const std::function<void(const Statement&)>& row);

}  // namespace corvane::library
