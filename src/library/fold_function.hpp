#pragma once
// The search folding (util::search_fold) as the SQL function corvane_fold(text) of one
// connection, for the statements that fill folded columns from stored text (the album rebuild and
// the migration that adds the columns). Nothing stored in the file (triggers, indexes, defaults)
// names it, so other tools still read and write the database.

namespace corvane::library {

class Database;

// Registers corvane_fold on the connection: NULL gives NULL, any other value its text folded.
// Throws SqliteError.
void add_fold_function(Database& db);

}  // namespace corvane::library
