/*
 * Serves a regular file through a descriptor that is opened once and kept until destruction. The
 * size is taken at opening, and both ways of sending read from that same descriptor: copy hands
 * blocks to a callback, while send lets the responder choose how to transfer them.
 */
#include "server/file_source.hpp"

#include "library/tag_reading.hpp"
#include "util/utf8.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <utility>

namespace corvane::server {

std::string audio_content_type(const std::filesystem::path& path) {
  const auto u8 = path.extension().u8string();
  const auto extension =
      util::ascii_lower(std::string_view(reinterpret_cast<const char*>(u8.data()), u8.size()));
  // The library's table; a file it does not name is served as plain bytes.
  for (const auto& [ext, type] : library::MIME_TYPES) {
    if (extension == ext) return std::string(type);
  }
  return "application/octet-stream";
}

FileSource::FileSource(std::filesystem::path path)
    : path_(std::move(path)), content_type_(audio_content_type(path_)) {
  // Without O_NONBLOCK, opening a FIFO would wait for a writer; regular files ignore it.
  fd_ = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd_ < 0) {
    throw std::filesystem::filesystem_error("cannot open", path_,
                                            std::error_code(errno, std::generic_category()));
  }
  // Asking the descriptor rather than the path ensures that the type and size belong to the file
  // actually opened.
  struct stat status {};
  if (::fstat(fd_, &status) != 0 || !S_ISREG(status.st_mode)) {
    ::close(fd_);
    // The destructor does not run when a constructor throws, so the descriptor had to be closed by
    // hand just before.
    throw std::filesystem::filesystem_error(
        "not a regular file", path_, std::make_error_code(std::errc::no_such_file_or_directory));
  }
  size_ = static_cast<std::uint64_t>(status.st_size);
}

FileSource::~FileSource() {
  ::close(fd_);
}

void FileSource::copy(const Write& write, std::uint64_t start, std::uint64_t length) {
  copy_file_blocks(fd_, start, length, write);
}

std::uint64_t FileSource::send(HttpResponder& responder, std::uint64_t start,
                               std::uint64_t length) {
  return responder.write_file(fd_, start, length);
}

}  // namespace corvane::server
