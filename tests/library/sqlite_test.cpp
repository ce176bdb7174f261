/*
 * Checks the SQLite wrapper on real database files: how statements bind, step and read, how
 * failures become exceptions, and how a transaction undoes its work unless committed. Each test
 * opens a database of its own in a new temporary folder, so no rows pass between tests. The row
 * counts are taken over the connection that made the changes, which therefore also sees
 * uncommitted rows.
 */
#include "library/database.hpp"
#include "library/sqlite_error.hpp"
#include "library/statement.hpp"
#include "library/transaction.hpp"
#include "support.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace corvane::library {
namespace {

using testing::TempDir;

// Expects a table named t. COUNT(*) gives one row even for an empty table, so the result of step
// needs no check, but it must run before the column is read.
std::int64_t count_rows(Database& db) {
  Statement s(db, "SELECT COUNT(*) FROM t");
  s.step();
  return s.column_int(0);
}

TEST(Sqlite, BindsAndReadsEveryType) {
  TempDir dir;
  Database db(dir / "a.db");
  db.exec("CREATE TABLE t (i INTEGER, r REAL, s TEXT, n TEXT)");
  // The length is given because a plain C string would end at the NUL and store only "a".
  const std::string text_with_nul("a\0b", 3);
  Statement insert(db, "INSERT INTO t VALUES (?, ?, ?, ?)");
  // The largest 64-bit integer would be rounded if it passed through a double, and the empty
  // optional must arrive as NULL.
  insert.bind_all(std::vector<Value>{std::numeric_limits<std::int64_t>::max(), 2.5, text_with_nul,
                                     std::optional<int>()});
  EXPECT_EQ(insert.execute(), 1);

  Statement select(db, "SELECT i, r, s, n FROM t");
  ASSERT_TRUE(select.step());
  EXPECT_EQ(select.column_int(0), std::numeric_limits<std::int64_t>::max());
  EXPECT_DOUBLE_EQ(select.column_double(1), 2.5);
  EXPECT_EQ(select.column_text(2), text_with_nul);
  EXPECT_TRUE(select.is_null(3));
  EXPECT_EQ(select.column_optional_int(3), std::nullopt);
  const Row row = select.row();
  EXPECT_EQ(row["s"], Value(text_with_nul));
  EXPECT_TRUE(row["n"].is_null());
  EXPECT_TRUE(row["missing"].is_null());
  EXPECT_FALSE(select.step());

  // A reset statement runs again with fresh bindings.
  insert.reset();
  // Parameters count from 1, while the columns read above count from 0.
  insert.bind(1, 7).bind(2, 1.0).bind(3, "x").bind(4, "y");
  insert.execute();
  EXPECT_EQ(count_rows(db), 2);
}

TEST(Sqlite, ErrorsCarrySqliteText) {
  TempDir dir;
  Database db(dir / "a.db");
  db.exec("CREATE TABLE t (id INTEGER PRIMARY KEY, v TEXT NOT NULL)");
  try {
    // Bad SQL fails while the statement is being built, before any step.
    Statement bad(db, "SELEC nothing");
    FAIL() << "a syntax error must throw";
  } catch (const SqliteError& e) {
    EXPECT_NE(std::string(e.what()).find("syntax error"), std::string::npos) << e.what();
  }
  Statement insert(db, "INSERT INTO t (v) VALUES (?)");
  // Binding null succeeds; the constraint is only checked on execution.
  insert.bind(1, nullptr);
  try {
    insert.execute();
    FAIL() << "a constraint failure must throw";
  } catch (const SqliteError& e) {
    EXPECT_NE(std::string(e.what()).find("NOT NULL constraint failed"), std::string::npos)
        << e.what();
  }
  // A statement holds a single command, so text after the first one is refused.
  EXPECT_THROW(Statement(db, "SELECT 1; DROP TABLE t"), std::invalid_argument);
  Statement two(db, "SELECT ?, ?");
  EXPECT_THROW(two.bind_all(std::vector<Value>{1}), std::invalid_argument);
  EXPECT_THROW(Database(dir / "no-such-folder" / "x.db"), SqliteError);
}

TEST(Sqlite, TransactionRollsBackUnlessCommitted) {
  TempDir dir;
  Database db(dir / "a.db");
  db.exec("CREATE TABLE t (v INTEGER)");
  {
    Transaction tx(db);
    db.exec("INSERT INTO t VALUES (1)");
  }
  EXPECT_EQ(count_rows(db), 0);
  EXPECT_FALSE(db.in_transaction());
  {
    Transaction tx(db);
    db.exec("INSERT INTO t VALUES (1)");
    tx.commit();
  }
  EXPECT_EQ(count_rows(db), 1);
}

// An inner transaction can be undone alone, but its commit becomes final only with the outer one.
TEST(Sqlite, NestedTransactionIsPartOfTheOuterOne) {
  TempDir dir;
  Database db(dir / "a.db");
  db.exec("CREATE TABLE t (v INTEGER)");
  {
    Transaction outer(db);
    db.exec("INSERT INTO t VALUES (1)");
    {
      Transaction inner(db);
      db.exec("INSERT INTO t VALUES (2)");
    }  // inner rolled back alone
    EXPECT_EQ(count_rows(db), 1);
    {
      Transaction inner(db);
      db.exec("INSERT INTO t VALUES (3)");
      inner.commit();
    }
    EXPECT_TRUE(db.in_transaction());
  }  // outer rolled back: the committed inner work goes with it
  EXPECT_EQ(count_rows(db), 0);
}

}  // namespace
}  // namespace corvane::library
