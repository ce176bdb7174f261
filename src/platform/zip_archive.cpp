/*
 * Wraps libzip handles so that libzip failures become ZipError and a handle left open is discarded
 * on destruction. Opening for reading lists the directory into entries_, whose positions are the
 * indexes read() and extract() pass back to libzip. Writing only queues sources through
 * add_source(); their data is read and written when close() runs, so added bytes must outlive the
 * add call.
 */
#include "platform/zip_archive.hpp"

#include <zip.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>

namespace corvane::platform {
namespace {

// The text belongs to the error object, so it is copied before zip_error_fini() releases it.
std::string opening_error(int code) {
  zip_error_t error;
  zip_error_init_with_code(&error, code);
  std::string text = zip_error_strerror(&error);
  zip_error_fini(&error);
  return text;
}

}  // namespace

struct ZipReader::Archive {
  zip_t* zip = nullptr;
  ~Archive() {
    if (zip) zip_discard(zip);
  }
};

struct ZipWriter::Archive {
  zip_t* zip = nullptr;
  ~Archive() {
    if (zip) zip_discard(zip);
  }
};

ZipReader::ZipReader(const std::filesystem::path& file) : archive_(std::make_unique<Archive>()) {
  int code = 0;
  archive_->zip = zip_open(file.string().c_str(), ZIP_RDONLY, &code);
  if (!archive_->zip) throw ZipError(opening_error(code));
  const zip_int64_t count = zip_get_num_entries(archive_->zip, 0);
  for (zip_int64_t i = 0; i < count; ++i) {
    zip_stat_t stat;
    zip_stat_init(&stat);
    // Both valid bits are required because name and size are read below without further checks. A
    // throw here still releases the handle: archive_ is already built, so its destructor runs.
    if (zip_stat_index(archive_->zip, static_cast<zip_uint64_t>(i), ZIP_FL_ENC_RAW, &stat) != 0 ||
        !(stat.valid & ZIP_STAT_NAME) || !(stat.valid & ZIP_STAT_SIZE))
      throw ZipError(zip_strerror(archive_->zip));
    entries_.push_back({stat.name, stat.size});
  }
}

ZipReader::~ZipReader() = default;

namespace {

struct MemberCloser {
  void operator()(zip_file_t* file) const { zip_fclose(file); }
};
using Member = std::unique_ptr<zip_file_t, MemberCloser>;

Member open_member(zip_t* zip, std::size_t index) {
  Member member(zip_fopen_index(zip, index, 0));
  if (!member) throw ZipError(zip_strerror(zip));
  return member;
}

}  // namespace

std::string ZipReader::read(std::size_t index, std::uint64_t max_bytes) {
  Member member = open_member(archive_->zip, index);
  std::string bytes;
  char block[65536];
  while (bytes.size() < max_bytes) {
    // With max_bytes at 100000, a full first block of 65536 leaves a second request of 34464; a
    // short read just means another turn.
    const auto want = std::min<std::uint64_t>(sizeof block, max_bytes - bytes.size());
    const zip_int64_t got = zip_fread(member.get(), block, want);
    if (got < 0) throw ZipError(zip_file_strerror(member.get()));
    if (got == 0) break;
    bytes.append(block, static_cast<std::size_t>(got));
  }
  return bytes;
}

void ZipReader::extract(std::size_t index, const std::filesystem::path& target) {
  Member member = open_member(archive_->zip, index);
  std::ofstream out(target, std::ios::binary | std::ios::trunc);
  if (!out) throw std::runtime_error(target.string() + " : " + std::strerror(errno));
  const std::uint64_t declared = entries_.at(index).size;
  std::uint64_t written = 0;
  char block[65536];
  for (;;) {
    // Runs until zip_fread() gives 0 rather than stopping at the declared size, so that surplus
    // data is noticed and libzip reaches the end, where it compares the checksum.
    const zip_int64_t got = zip_fread(member.get(), block, sizeof block);
    if (got < 0) throw ZipError(zip_file_strerror(member.get()));
    if (got == 0) break;
    written += static_cast<std::uint64_t>(got);
    // Never more than the directory declared: its sizes are what the caller checked.
    if (written > declared) throw ZipError("taille du membre incohérente");
    out.write(block, got);
    if (!out) throw std::runtime_error(target.string() + " : " + std::strerror(errno));
  }
  if (written != declared) throw ZipError("membre incomplet");
  // Closed by hand because the last buffered bytes may fail only now, and the stream's destructor
  // would hide that.
  out.close();
  if (!out) throw std::runtime_error(target.string() + " : " + std::strerror(errno));
}

ZipWriter::ZipWriter(const std::filesystem::path& target) : archive_(std::make_unique<Archive>()) {
  int code = 0;
  archive_->zip = zip_open(target.string().c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code);
  if (!archive_->zip) throw ZipError(opening_error(code));
}

ZipWriter::~ZipWriter() = default;

void ZipWriter::set_compression(std::int64_t index, bool compress) {
  if (index < 0 || zip_set_file_compression(archive_->zip, static_cast<zip_uint64_t>(index),
                                            compress ? ZIP_CM_DEFLATE : ZIP_CM_STORE, 0) != 0)
    throw ZipError(zip_strerror(archive_->zip));
}

// Adds a member read from `source` (which the archive owns once added); nothing for a null one.
void ZipWriter::add_source(const std::string& name, zip_source_t* source, bool compress) {
  if (!source) throw ZipError(zip_strerror(archive_->zip));
  const zip_int64_t index = zip_file_add(archive_->zip, name.c_str(), source, ZIP_FL_ENC_UTF_8);
  if (index < 0) {
    // libzip takes the source over only when the add succeeds; after a failure it is still ours to
    // free.
    zip_source_free(source);
    throw ZipError(zip_strerror(archive_->zip));
  }
  set_compression(index, compress);
}

void ZipWriter::add_bytes(const std::string& name, std::string bytes, bool compress) {
  // libzip reads this buffer at close() and makes no copy. A std::list never moves its elements as
  // it grows, so the pointer stays valid while more members are added.
  const std::string& kept = buffers_.emplace_back(std::move(bytes));
  add_source(name, zip_source_buffer(archive_->zip, kept.data(), kept.size(), 0), compress);
}

void ZipWriter::add_file(const std::string& name, const std::filesystem::path& source_file,
                         bool compress) {
  add_source(name, zip_source_file(archive_->zip, source_file.string().c_str(), 0, -1), compress);
}

void ZipWriter::close() {
  // A failed zip_close() leaves the handle open, so it is kept for the destructor to discard.
  if (zip_close(archive_->zip) != 0) throw ZipError(zip_strerror(archive_->zip));
  archive_->zip = nullptr;  // closed: nothing left to discard
}

}  // namespace corvane::platform
