/*
 * Reads files through raw descriptors and replaces them by way of a temporary file. Both ways of
 * writing keep one order: the contents reach the disk, the temporary takes the target's name, then
 * the folder is flushed. Flushing after the rename instead could leave the new name on missing
 * data after a power cut. An error up to and including the rename removes the temporary and
 * throws.
 */
#include "util/file.hpp"

#include "util/regular_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <system_error>

namespace corvane::util {
namespace {

// Sole owner of a descriptor: a copy would close the same number twice. A negative value means the
// open failed, and nothing is closed.
struct Descriptor {
  int fd;
  ~Descriptor() {
    if (fd >= 0) ::close(fd);
  }
};

[[noreturn]] void fail(const std::filesystem::path& path, const std::string& reason) {
  throw std::runtime_error(path.string() + " : " + reason);
}

}  // namespace

std::string read_file(const std::filesystem::path& path, std::size_t max_bytes) {
  const Descriptor file{open_regular_file(path)};
  if (file.fd < 0) fail(path, std::strerror(errno));
  struct stat st {};
  if (::fstat(file.fd, &st) != 0) fail(path, std::strerror(errno));
  // Refused before any memory is reserved. A file of exactly max_bytes still passes.
  if (static_cast<std::uintmax_t>(st.st_size) > max_bytes)
    throw FileTooLarge(path.string() + " : " + std::strerror(EFBIG));
  std::string bytes;
  // The size only spares reallocations; the loop reads until the end, whatever fstat reported.
  bytes.reserve(static_cast<std::size_t>(st.st_size));
  char block[65536];
  for (;;) {
    const ssize_t got = ::read(file.fd, block, sizeof block);
    if (got < 0) {
      // A signal interrupted the call before it read anything, so it is simply repeated.
      if (errno == EINTR) continue;
      fail(path, std::strerror(errno));
    }
    if (got == 0) break;
    // The file may grow while it is read: the cap holds all the same.
    if (bytes.size() + static_cast<std::size_t>(got) > max_bytes)
      throw FileTooLarge(path.string() + " : " + std::strerror(EFBIG));
    bytes.append(block, static_cast<std::size_t>(got));
  }
  return bytes;
}

std::optional<std::string> try_read_file(const std::filesystem::path& path,
                                         std::size_t max_bytes) noexcept {
  try {
    return read_file(path, max_bytes);
  } catch (const std::exception&) {
    // FileTooLarge and a failed allocation end here too, as both derive from std::exception.
    return std::nullopt;
  }
}

std::optional<std::string> read_head(
    const std::filesystem::path& path, std::size_t limit,
    std::optional<std::chrono::steady_clock::time_point> deadline) {
  const Descriptor file{open_regular_file(path)};
  if (file.fd < 0) return std::nullopt;
  constexpr std::size_t block = 65536;
  std::string bytes;
  while (bytes.size() < limit) {
    const std::size_t at = bytes.size();
    // Grown first so that read writes straight into the string. With a limit of 100000 and full
    // reads, the requests are 65536 and then 34464 bytes.
    bytes.resize(at + std::min(block, limit - at));
    const ssize_t got = ::read(file.fd, bytes.data() + at, bytes.size() - at);
    if (got < 0 && errno == EINTR) {
      // Takes back the zero bytes just added, which would otherwise count as content.
      bytes.resize(at);
      continue;
    }
    if (got < 0) return std::nullopt;
    bytes.resize(at + static_cast<std::size_t>(got));
    // Leaves before the deadline test, so reaching the end late still returns the bytes.
    if (got == 0) break;
    if (deadline && std::chrono::steady_clock::now() > *deadline) return std::nullopt;
  }
  return bytes;
}

std::filesystem::path part_path(const std::filesystem::path& target) {
  std::filesystem::path part = target;
  // Appends to the name itself: "config.json" becomes "config.json.part", where replacing the
  // extension would give "config.part".
  part += ".part";
  return part;
}

void sync_folder(const std::filesystem::path& folder) noexcept {
  // A bare file name has an empty parent path, which stands for the current folder.
  const int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

void write_file_atomically(const std::filesystem::path& target, std::string_view bytes) {
  write_file_atomically(target, bytes, part_path(target));
}

void write_file_atomically(const std::filesystem::path& target, std::string_view bytes,
                           const std::filesystem::path& temporary) {
  // Failures name the file that failed: the temporary one until the rename.
  const auto failed = [&](const std::string& reason, bool renaming = false) {
    std::error_code ignored;
    // The error_code form cannot throw, so a failed removal never hides the real reason, which the
    // caller turned into text beforehand.
    std::filesystem::remove(temporary, ignored);
    fail(renaming ? target : temporary, reason);
  };
  struct Closer {
    void operator()(std::FILE* file) const { std::fclose(file); }
  };
  std::unique_ptr<std::FILE, Closer> out(std::fopen(temporary.c_str(), "wbe"));
  if (!out) failed(std::strerror(errno));
  // A full disk may show only at the flush, because fwrite can leave bytes in the stream's buffer.
  // fsync covers only what has left that buffer.
  if (std::fwrite(bytes.data(), 1, bytes.size(), out.get()) != bytes.size() ||
      std::fflush(out.get()) != 0)
    failed(std::strerror(errno));
  if (::fsync(fileno(out.get())) != 0) failed(std::strerror(errno));
  // Released first: fclose ends the stream even when it fails, and the deleter must not close it
  // again.
  if (std::fclose(out.release()) != 0) failed(std::strerror(errno));
  std::error_code error;
  std::filesystem::rename(temporary, target, error);
  if (error) failed(error.message(), true);
  sync_folder(target.parent_path());
}

void write_file_atomically(const std::filesystem::path& target, const FileWriter& write) {
  write_file_atomically(target, write, part_path(target));
}

void write_file_atomically(const std::filesystem::path& target, const FileWriter& write,
                           const std::filesystem::path& temporary) {
  std::error_code ignored;
  std::filesystem::remove(temporary, ignored);
  try {
    // The writer must have closed or flushed its file on return; bytes still buffered in the
    // process escape the fsync below.
    write(temporary);
  } catch (...) {
    std::filesystem::remove(temporary, ignored);
    throw;
  }
  const auto failed = [&](const std::filesystem::path& path, const std::string& reason) {
    std::filesystem::remove(temporary, ignored);
    fail(path, reason);
  };
  {
    // The writer's bytes may still sit in the system's cache: on the disk before the name.
    const Descriptor file{::open(temporary.c_str(), O_RDONLY | O_CLOEXEC)};
    // Also catches a writer that returned without making the file: the open then fails.
    if (file.fd < 0 || ::fsync(file.fd) != 0) failed(temporary, std::strerror(errno));
  }
  std::error_code error;
  std::filesystem::rename(temporary, target, error);
  if (error) failed(target, error.message());
  sync_folder(target.parent_path());
}

}  // namespace corvane::util
