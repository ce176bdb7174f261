#pragma once
// Whole files: reading one with a size cap or its first bytes, and writing one in one step. A write
// goes to a temporary file beside the target ("<target>.part" unless told), which is flushed to the
// disk and renamed over the target, and the folder is flushed too: the target never holds a
// half-written file, even after a power cut.

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace corvane::util {

// The default cap of a whole-file read.
inline constexpr std::size_t DEFAULT_READ_CAP = std::size_t{64} << 20;  // 64 MiB

// A read refused because the file is larger than its cap.
class FileTooLarge : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The bytes of the regular file at `path` (links followed; a FIFO or a device is refused without
// blocking). Throws FileTooLarge when it holds more than `max_bytes`, std::runtime_error
// "<path> : <reason>" on any other failure.
std::string read_file(const std::filesystem::path& path, std::size_t max_bytes = DEFAULT_READ_CAP);

// The same, nothing on any failure.
std::optional<std::string> try_read_file(const std::filesystem::path& path,
                                         std::size_t max_bytes = DEFAULT_READ_CAP) noexcept;

// At most `limit` bytes from the start of the regular file at `path` (links followed; a FIFO or a
// device is refused without blocking). Nothing when it cannot be opened, when a read fails, or,
// with a `deadline`, when the reading is still going on after it (checked after each block).
std::optional<std::string> read_head(
    const std::filesystem::path& path, std::size_t limit,
    std::optional<std::chrono::steady_clock::time_point> deadline = std::nullopt);

// The temporary name of `target` while it is written: "<target>.part".
std::filesystem::path part_path(const std::filesystem::path& target);

// Throws std::runtime_error with the system's reason (a full disk, a folder that cannot be
// written); the target is then untouched and the temporary file removed.
void write_file_atomically(const std::filesystem::path& target, std::string_view bytes);
// The same through the given temporary file (in the target's folder).
void write_file_atomically(const std::filesystem::path& target, std::string_view bytes,
                           const std::filesystem::path& temporary);

// The same for a file that another writer makes (a database copy, an archive): `write` makes the
// whole file at the temporary path it is given (a stale file there is removed first); that file is
// then flushed to the disk, renamed over the target, and the folder flushed. When `write` throws,
// its exception goes on; when it or the flush or the rename fails, the temporary file is removed
// and the target keeps what it held.
using FileWriter = std::function<void(const std::filesystem::path& temporary)>;
void write_file_atomically(const std::filesystem::path& target, const FileWriter& write);
void write_file_atomically(const std::filesystem::path& target, const FileWriter& write,
                           const std::filesystem::path& temporary);

// Flushes a folder's entries (a rename or a new file in it) to the disk. Failures are ignored.
void sync_folder(const std::filesystem::path& folder) noexcept;

}  // namespace corvane::util
