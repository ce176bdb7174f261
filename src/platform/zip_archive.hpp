#pragma once
// ZIP archives (libzip): reading the central directory and members of an archive, and writing a
// new one. The only code that includes libzip.

#include <cstdint>
#include <filesystem>
#include <list>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

struct zip_source;  // libzip's member source

namespace corvane::platform {

// A file that is not a readable ZIP archive, a damaged member, or an archive that cannot be
// written; the message is readable.
class ZipError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct ZipEntry {
  std::string name;    // as stored, never interpreted as a path here
  std::uint64_t size;  // uncompressed size, as the central directory declares it
};

class ZipReader {
 public:
  // Opens the archive and reads its central directory. Throws ZipError.
  explicit ZipReader(const std::filesystem::path& file);
  ~ZipReader();
  ZipReader(const ZipReader&) = delete;
  ZipReader& operator=(const ZipReader&) = delete;

  // The members in central-directory order.
  const std::vector<ZipEntry>& entries() const noexcept { return entries_; }

  // The first `max_bytes` bytes of member `index` (fewer when it is shorter). Throws ZipError.
  std::string read(std::size_t index, std::uint64_t max_bytes);
  // Writes member `index` whole to `target` (created or truncated). Throws ZipError when the
  // member cannot be read whole (damaged data, a checksum or size that does not match its
  // declaration) or std::runtime_error when the file cannot be written.
  void extract(std::size_t index, const std::filesystem::path& target);

 private:
  struct Archive;
  std::unique_ptr<Archive> archive_;
  std::vector<ZipEntry> entries_;
};

class ZipWriter {
 public:
  // Members are written to `target` (replaced) at close(), in the order they were added.
  explicit ZipWriter(const std::filesystem::path& target);
  // An archive not closed is discarded: nothing is written.
  ~ZipWriter();
  ZipWriter(const ZipWriter&) = delete;
  ZipWriter& operator=(const ZipWriter&) = delete;

  // `compress`: deflate, else stored. Names are stored as given. Throws ZipError.
  void add_bytes(const std::string& name, std::string bytes, bool compress);
  void add_file(const std::string& name, const std::filesystem::path& source, bool compress);
  // Writes the archive. Throws ZipError (a full disk, a source that cannot be read); `target`
  // may then hold a partial file, which the caller removes.
  void close();

 private:
  void set_compression(std::int64_t index, bool compress);
  void add_source(const std::string& name, zip_source* source, bool compress);

  struct Archive;
  std::unique_ptr<Archive> archive_;
  std::list<std::string> buffers_;  // the bytes of add_bytes, kept until close()
};

}  // namespace corvane::platform
