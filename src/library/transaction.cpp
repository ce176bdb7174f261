#include "library/transaction.hpp"

#include "library/database.hpp"

#include <exception>

namespace corvane::library {

Transaction::Transaction(Database& db) : db_(db) {
  if (db_.in_transaction()) {
    // One name serves every level: RELEASE and ROLLBACK TO act on the innermost savepoint of
    // that name, which is this one.
    savepoint_ = "corvane_nested";
    db_.exec("SAVEPOINT " + savepoint_);
  } else {
    db_.exec("BEGIN IMMEDIATE");
  }
}

Transaction::~Transaction() {
  if (done_) return;
  try {
    if (savepoint_.empty()) {
      if (db_.in_transaction()) db_.exec("ROLLBACK");
    } else {
      db_.exec("ROLLBACK TO " + savepoint_ + "; RELEASE " + savepoint_);
    }
  } catch (const std::exception&) {
    // Nothing more can be done here: SQLite has already rolled back what it could not keep.
  }
}

void Transaction::commit() {
  db_.exec(savepoint_.empty() ? "COMMIT" : "RELEASE " + savepoint_);
  done_ = true;
}

}  // namespace corvane::library
