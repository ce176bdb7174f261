// Junk marking: retro files strayed into a folder of ordinary audio.

#include "library/library.hpp"
#include "library/statement.hpp"
#include "library/transaction.hpp"
#include "util/text.hpp"

#include <algorithm>
#include <cctype>
#include <filesystem>

namespace corvane::library {
namespace {

bool is_separator(char c) {
#ifdef _WIN32
  return c == '\\' || c == '/';
#else
  return c == '/';
#endif
}

// The folder followed by one path separator.
std::string folder_prefix(const std::string& folder) {
  if (!folder.empty() && is_separator(folder.back())) return folder;
  return folder + static_cast<char>(std::filesystem::path::preferred_separator);
}

// The smallest text greater than every text that begins with `prefix`: the prefix with its last
// byte raised by one. The last byte is a separator ("/" or "\"), so it never overflows. With the
// byte-wise (BINARY) comparison of `path`, `path >= prefix AND path < upper` is exactly "path
// begins with prefix", and it uses the (path, subsong) index.
std::string prefix_upper_bound(std::string prefix) {
  prefix.back() = static_cast<char>(prefix.back() + 1);
  return prefix;
}

}  // namespace

void Library::_mark_junk(const std::vector<std::string>& folders) {
  std::lock_guard lock(mutex_);
  Transaction tx(db_);
  db_.exec("UPDATE tracks SET junk = 0 WHERE junk <> 0");
  Statement count(db_,
                  "SELECT COALESCE(SUM(kind = 'audio'), 0), COALESCE(SUM(kind <> 'audio'), 0) "
                  "FROM tracks WHERE path >= ? AND path < ?");
  Statement mark(db_,
                 "UPDATE tracks SET junk = 1 WHERE path >= ? AND path < ? AND kind <> 'audio'");
  for (const std::string& folder : folders) {
    if (util::is_blank(folder)) continue;
    const std::string prefix = folder_prefix(folder);
    const std::string upper = prefix_upper_bound(prefix);
    count.reset();
    count.bind(1, prefix).bind(2, upper);
    if (!count.step()) continue;
    const std::int64_t audio = count.column_int(0);
    const std::int64_t other = count.column_int(1);
    count.reset();
    if (audio > other) {
      mark.reset();
      mark.bind(1, prefix).bind(2, upper).execute();
    }
  }
  tx.commit();
}

std::int64_t Library::junk_count() {
  std::lock_guard lock(mutex_);
  Statement s(db_, "SELECT COUNT(*) FROM tracks WHERE junk = 1");
  s.step();
  return s.column_int(0);
}

}  // namespace corvane::library
