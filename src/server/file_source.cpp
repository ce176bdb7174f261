#include "server/file_source.hpp"

#include "library/tag_reading.hpp"
#include "util/utf8.hpp"

#include <array>
#include <memory>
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
  if (!std::filesystem::is_regular_file(path_)) {
    throw std::filesystem::filesystem_error(
        "not a regular file", path_, std::make_error_code(std::errc::no_such_file_or_directory));
  }
  size_ = std::filesystem::file_size(path_);
  file_.rdbuf()->pubsetbuf(nullptr, 0);  // our own blocks are the buffer
  file_.open(path_, std::ios::binary);
  if (!file_) {
    throw std::filesystem::filesystem_error("cannot open", path_,
                                            std::make_error_code(std::errc::permission_denied));
  }
}

void FileSource::copy(const Write& write, std::uint64_t start, std::uint64_t length) {
  file_.clear();
  if (!file_.seekg(static_cast<std::streamoff>(start))) return;
  const auto buffer = std::make_unique<char[]>(CHUNK);
  while (length > 0) {
    const auto want = static_cast<std::streamsize>(length < CHUNK ? length : CHUNK);
    const auto got = file_.rdbuf()->sgetn(buffer.get(), want);
    if (got <= 0) return;  // the file ended early
    write(std::string_view(buffer.get(), static_cast<std::size_t>(got)));
    length -= static_cast<std::uint64_t>(got);
  }
}

}  // namespace corvane::server
