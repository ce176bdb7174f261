#pragma once
// The checks that a library file from a backup archive passes before the program uses it. The file
// comes from outside: it may be damaged, lack what the program needs, carry triggers or views that
// would run inside the program's statements, name files anywhere on this computer, or hold texts
// far larger than a scan ever stores.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::library {

struct RestoreCheck {
  std::int64_t dropped_tracks = 0;  // rows whose file lies outside the music folders
};

// Makes the database file `file` fit for the program, in place, or refuses it:
//  - refused (BackupError, translated, naming the reason) when it is not a database, fails SQLite's
//    integrity check, has no `tracks` table, or lacks a column or a unique key of a table that the
//    program reads (a table that is missing altogether is made empty when the library opens);
//  - every trigger, view and virtual table dropped (the program makes its own search index and its
//    triggers again when the library opens), before anything writes to the file;
//  - the `tracks` rows whose path is not absolute or lies outside `music_folders`, compared in
//    their normalized form, deleted, with the albums left without tracks;
//  - the tag texts of tracks and albums cut to MAX_TAG_CHARS characters, as a scan cuts them.
// The file must not be open elsewhere. Running it twice changes nothing the second time.
RestoreCheck check_restored_library(const std::filesystem::path& file,
                                    const std::vector<std::string>& music_folders);

// Whether `path` is absolute and, once "." and ".." steps are removed, is one of `folders` or lies
// below one. Compared as texts only: a restored library may name files of another computer that do
// not exist here; where links really lead is checked when a file is served.
bool path_inside_folders(std::string_view path, const std::vector<std::string>& folders);

}  // namespace corvane::library
