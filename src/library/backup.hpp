#pragma once
// The full backup of the data folder (one ZIP archive: manifest, settings, a consistent copy of
// the library database, downloaded covers), its staged restore applied at the next start, and the
// exchange of play counts between computers.

#include "library/plays.hpp"

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace corvane::library {

class Library;

inline constexpr const char* BACKUP_FORMAT = "corvane-backup";
inline constexpr const char* PLAYS_FORMAT = "corvane-plays";
inline constexpr const char* STAGING_FOLDER = "import-pending";
// The most uncompressed content an archive may declare.
inline constexpr std::uint64_t MAX_TOTAL = 4'294'967'296;
// The most cover files an archive may hold, whatever its manifest says: one per album and one
// screenshot per retro file of a very large collection.
inline constexpr std::int64_t MAX_COVERS = 200'000;
// Paths of this many characters or more are never stored, from a plays file or a restored
// library.
inline constexpr std::size_t MAX_PATH_CHARACTERS = 4096;
// The largest plays export read (a million entries take about 150 MB; ten years of daily
// listening to a 50,000-file collection is far below).
inline constexpr std::uintmax_t MAX_PLAYS_FILE = std::uintmax_t{64} << 20;
// The apply journal in the data folder: written before the first file of a restore is moved, it
// names the kept folder and tells a start whether the apply is to be finished ("applying"), the
// restored library is still to be opened once ("applied"), or the restore is being undone
// ("rolling-back"). Removed once the restored library has opened, or the restore was undone.
inline constexpr const char* APPLY_JOURNAL = "import-apply.json";

// A backup or plays file that is not acceptable; the message is for the user (already translated).
class BackupError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct BackupWritten {
  std::filesystem::path path;
  std::int64_t covers = 0;
  std::uintmax_t size = 0;  // of the archive, in bytes
};

struct StagedImport {
  nlohmann::json folders = nlohmann::json::array();  // the archive's `music_folders`
  std::int64_t covers = 0;                           // as the manifest counts them
  std::optional<double> created;                     // the manifest's time
  std::int64_t dropped = 0;  // library rows left out: their files lie outside the music folders
  std::string replaces;      // what applying it replaces, for the user (translated)
};

// Writes the backup of `data_dir` to `dest`: the database copied with SQLite's online backup
// under the library's lock into "library.export.db" (deleted afterwards in every case), the
// archive written as "<dest>.part" and renamed over `dest`. Any failure (a missing settings file,
// a full disk) throws and leaves `dest` untouched.
BackupWritten export_backup(const std::filesystem::path& data_dir, Library& library,
                            const std::filesystem::path& dest);

// Checks the archive and stages it in "import-pending" for the next start: its library passes
// check_restored_library against the archive's own music folders before it is staged. Throws
// BackupError with the reason when it is not acceptable; an earlier staged restore then stays as
// it was.
StagedImport stage_import(const std::filesystem::path& src, const std::filesystem::path& data_dir);

// Deletes the staged restore, if any.
void cancel_pending_import(const std::filesystem::path& data_dir);

// At start, before the settings and the library are opened: replaces "library.db", "config.json"
// and the staged covers of `data_dir` by the staged ones, setting the replaced files aside in a
// folder "avant-import-<date>". The restored settings keep this computer's `remote_devices` and
// `remote_enabled`. While another process still has the library open, tries again every 0.5 s;
// after `wait` it gives up, changes nothing and leaves the restore staged. Returns whether a
// restore was applied.
//
// Every move is one rename, and APPLY_JOURNAL is written before the first: an apply cut short (the
// process killed between two moves) is finished by the next call, into the same kept folder, and
// an interrupted roll_back_import is finished likewise. A staging cut short ("import-pending.part")
// is deleted. `after_move` runs after each move (a test stops there as a crash would). Throws
// std::filesystem::filesystem_error when a move fails; the journal then stays for the next start.
bool apply_pending_import(const std::filesystem::path& data_dir,
                          std::chrono::milliseconds wait = std::chrono::seconds(15),
                          const std::function<void()>& after_move = {});

// Whether a restore was applied whose library has not opened since (the journal says "applied").
bool restore_unconfirmed(const std::filesystem::path& data_dir);
// The restored library opened: the journal goes; the kept folder stays.
void confirm_restore(const std::filesystem::path& data_dir);
// Undoes an applied restore whose library cannot be used: the restored "library.db" and
// "config.json" go into the kept folder's "restauration-refusee", and the kept ones come back.
// Restored covers stay (they only ever add or replace cache files). Nothing without a journal.
void roll_back_import(const std::filesystem::path& data_dir,
                      const std::function<void()>& after_move = {});

// The lock that a running program holds (shared) on "library.db" while it may have the library
// open, and that apply_pending_import takes (exclusive) to know it is alone.
std::filesystem::path library_file(const std::filesystem::path& data_dir);

// Writes a plays export of `rows` to `dest` (through "<dest>.part"); returns the number written.
std::int64_t export_plays(const std::vector<PlayRow>& rows, const std::filesystem::path& dest);

// The valid entries of a plays export; malformed entries are skipped. Throws BackupError when the
// file is larger than MAX_PLAYS_FILE or is not a plays export.
std::vector<PlayRow> read_plays(const std::filesystem::path& src);

}  // namespace corvane::library
