#pragma once
// The library's schema and the migrations of older database files.

namespace corvane::library {

class Database;

struct SchemaOutcome {
  bool dup_added = false;  // the `dup` column was new: duplicates must be marked once
};

// Brings the database to the current schema, in the fixed opening order: foreign keys on, the
// subsong migration (committed on its own), then the tables and indexes that are missing, the
// column migrations and the clean-ups, committed together. Caller holds the library lock.
// Throws SqliteError; nothing of a failed step is kept.
SchemaOutcome open_schema(Database& db);

}  // namespace corvane::library
