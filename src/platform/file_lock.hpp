#pragma once
// Exclusive and shared locks on whole files, held by the operating system for an open handle: the
// system releases them when the handle closes or the process ends, even after a crash.

#include <filesystem>
#include <optional>

namespace corvane::platform {

class FileLock {
 public:
  enum class Mode { shared, exclusive };

  // Opens `file` (created empty when missing) and takes the lock without waiting; nullopt when
  // another handle, in this process or another, holds a lock that conflicts. Throws
  // std::system_error when the file cannot be opened.
  static std::optional<FileLock> try_lock(const std::filesystem::path& file, Mode mode);
  // The same, waiting until the lock can be had.
  static FileLock lock(const std::filesystem::path& file, Mode mode);

  FileLock(FileLock&& other) noexcept;
  FileLock& operator=(FileLock&& other) noexcept;
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  ~FileLock();

  // Closes the handle, freeing the lock. Releasing twice does nothing.
  void release() noexcept;
  bool held() const noexcept;

#ifdef _WIN32
  using Handle = void*;
#else
  using Handle = int;
#endif

 private:
  explicit FileLock(Handle handle) noexcept : handle_(handle) {}
  static std::optional<FileLock> take(const std::filesystem::path& file, Mode mode, bool wait);

  Handle handle_;
};

}  // namespace corvane::platform
