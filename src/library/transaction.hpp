#pragma once
// A write transaction that rolls back unless committed.

#include <string>

namespace corvane::library {

class Database;

// Opened outside any transaction, it is a BEGIN IMMEDIATE transaction (the write lock is taken at
// once, so two processes never deadlock upgrading a read lock). Opened inside one, which happens
// when an operation calls another under the library's re-entrant lock, it is a savepoint, so the
// inner work commits or rolls back as a unit of the outer transaction.
class Transaction {
 public:
  explicit Transaction(Database& db);  // throws SqliteError
  ~Transaction();                      // rolls back when commit() was not reached
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;

  void commit();  // throws SqliteError; the transaction then stays open and is rolled back

 private:
  Database& db_;
  std::string savepoint_;  // empty for an outermost transaction
  bool done_ = false;
};

}  // namespace corvane::library
