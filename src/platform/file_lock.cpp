/*
 * Takes and frees whole-file locks by opening the file and locking that open handle, so a lock
 * lasts as long as its handle. The public entry points both go through take, built on LockFileEx
 * or flock depending on the platform, which returns an object owning a locked handle, returns
 * nullopt on a conflict, or throws. NO_HANDLE marks an object that holds nothing, and release, the
 * moves and held all test or set it.
 */
#include "platform/file_lock.hpp"

#include <cerrno>
#include <system_error>
#include <utility>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#endif

namespace corvane::platform {

#ifdef _WIN32
namespace {
const FileLock::Handle NO_HANDLE = INVALID_HANDLE_VALUE;
// Far past any data, so the lock never stands in the way of a reader or writer of the file.
constexpr DWORD LOCK_OFFSET_HIGH = 0x7fffffff;
}  // namespace

std::optional<FileLock> FileLock::take(const std::filesystem::path& file, Mode mode, bool wait) {
  HANDLE handle = CreateFileW(file.c_str(), GENERIC_READ | GENERIC_WRITE,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE)
    throw std::system_error(static_cast<int>(GetLastError()), std::system_category(),
                            file.string());
  OVERLAPPED where{};
  where.OffsetHigh = LOCK_OFFSET_HIGH;
  DWORD flags = mode == Mode::exclusive ? LOCKFILE_EXCLUSIVE_LOCK : 0;
  if (!wait) flags |= LOCKFILE_FAIL_IMMEDIATELY;
  if (!LockFileEx(handle, flags, 0, 1, 0, &where)) {
    const DWORD error = GetLastError();
    // The error is read before this call because CloseHandle may overwrite it.
    CloseHandle(handle);
    if (error == ERROR_LOCK_VIOLATION || error == ERROR_IO_PENDING) return std::nullopt;
    throw std::system_error(static_cast<int>(error), std::system_category(), file.string());
  }
  return FileLock(handle);
}

void FileLock::release() noexcept {
  if (handle_ != NO_HANDLE) CloseHandle(static_cast<HANDLE>(handle_));
  handle_ = NO_HANDLE;
}
#else
namespace {
constexpr FileLock::Handle NO_HANDLE = -1;
}  // namespace

std::optional<FileLock> FileLock::take(const std::filesystem::path& file, Mode mode, bool wait) {
  // O_CLOEXEC matters for the lock itself: a flock lives until every copy of the descriptor is
  // closed, so a program started meanwhile would keep it held.
  const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) throw std::system_error(errno, std::generic_category(), file.string());
  const int operation = (mode == Mode::exclusive ? LOCK_EX : LOCK_SH) | (wait ? 0 : LOCK_NB);
  int result;
  do {
    // A signal can interrupt a waiting flock; that is no refusal, so the call is made again.
    result = ::flock(fd, operation);
  } while (result != 0 && errno == EINTR);
  if (result != 0) {
    const int error = errno;
    ::close(fd);
    if (error == EWOULDBLOCK) return std::nullopt;
    throw std::system_error(error, std::generic_category(), file.string());
  }
  return FileLock(fd);
}

void FileLock::release() noexcept {
  if (handle_ != NO_HANDLE) ::close(handle_);
  handle_ = NO_HANDLE;
}
#endif

std::optional<FileLock> FileLock::try_lock(const std::filesystem::path& file, Mode mode) {
  return take(file, mode, false);
}

FileLock FileLock::lock(const std::filesystem::path& file, Mode mode) {
  // Waiting turns a conflict into a delay, so the optional is read without a test; nullopt belongs
  // to the non-waiting case.
  return std::move(*take(file, mode, true));
}

FileLock::FileLock(FileLock&& other) noexcept : handle_(std::exchange(other.handle_, NO_HANDLE)) {}

FileLock& FileLock::operator=(FileLock&& other) noexcept {
  if (this != &other) {
    // The lock held so far is freed first, since overwriting its handle would leave it open and
    // locked.
    release();
    handle_ = std::exchange(other.handle_, NO_HANDLE);
  }
  return *this;
}

FileLock::~FileLock() {
  release();
}

bool FileLock::held() const noexcept {
  return handle_ != NO_HANDLE;
}

}  // namespace corvane::platform
