/*
 * Maps album keys and file paths to file names in the cache folder, and reads and writes those
 * files. Names are digests of a key text, so any path or title gives a valid file name and the
 * same input finds the same file again. For covers taken from music files, the key text includes
 * the modification time as laid out by mtime_text, so a change in that layout would orphan every
 * existing local copy and marker.
 */
#include "covers/cover_cache.hpp"

#include <charconv>
#include <cmath>
#include <iterator>
#include <stdexcept>
#include <system_error>

#include "util/digest.hpp"
#include "util/file.hpp"
#include "util/random.hpp"

namespace corvane::covers {

namespace fs = std::filesystem;

std::string mtime_text(double mtime) {
  if (!std::isfinite(mtime)) return std::isnan(mtime) ? "nan" : (mtime > 0 ? "inf" : "-inf");
  // The shortest digits that read back to the same value, then laid out as fixed notation for
  // decimal exponents -4 to 15 and as scientific notation otherwise.
  char buf[64];
  // 1700000000.25 is written as "1.70000000025e+09", which gives the digits "170000000025" and the
  // exponent 9.
  const auto result = std::to_chars(buf, buf + sizeof buf, mtime, std::chars_format::scientific);
  const std::string sci(buf, result.ptr);
  const auto e = sci.find('e');
  const bool negative = sci[0] == '-';
  std::string digits;
  for (std::size_t i = negative ? 1 : 0; i < e; ++i) {
    if (sci[i] != '.') digits += sci[i];
  }
  const int exponent = std::stoi(sci.substr(e + 1));
  std::string out;
  if (negative) out += '-';
  if (exponent >= -4 && exponent < 16) {
    if (exponent < 0) {
      out.append("0.");
      // 0.00015 has the digits "15" and the exponent -4, so three zeros follow "0.".
      out.append(static_cast<std::size_t>(-exponent - 1), '0');
      out.append(digits);
    } else {
      // Digits before the decimal point: exponent 9 gives 10, which splits the example above into
      // "1700000000" and "25". Shorter digit strings are padded with zeros.
      const auto whole = static_cast<std::size_t>(exponent) + 1;
      if (digits.size() <= whole) {
        out.append(digits);
        out.append(whole - digits.size(), '0');
        out.append(".0");
      } else {
        out.append(digits, 0, whole);
        out += '.';
        out.append(digits, whole);
      }
    }
    return out;
  }
  out += digits[0];
  if (digits.size() > 1) {
    out += '.';
    out.append(digits, 1);
  }
  const int magnitude = std::abs(exponent);
  out.append(exponent < 0 ? "e-" : "e+");
  if (magnitude < 10) out += '0';
  out.append(std::to_string(magnitude));
  return out;
}

CoverCache::CoverCache(fs::path folder) : folder_(std::move(folder)) {
  fs::create_directories(folder_ / "local");
}

fs::path CoverCache::album_image(std::string_view album_key) const {
  return folder_ / (util::sha1_hex(album_key) + ".img");
}

fs::path CoverCache::demo_image(std::string_view path) const {
  return folder_ / (util::sha1_hex("demo|" + std::string(path)) + ".demo.img");
}

// A file whose modification time changes gets a new base name, so its old copy or marker no longer
// matches.
fs::path CoverCache::local_base(std::string_view path, double mtime) const {
  return folder_ / "local" / util::sha1_hex(std::string(path) + "|" + mtime_text(mtime));
}

fs::path CoverCache::local_copy(std::string_view path, double mtime) const {
  return local_base(path, mtime).replace_extension(".jpg");
}

fs::path CoverCache::local_none(std::string_view path, double mtime) const {
  return local_base(path, mtime).replace_extension(".none");
}

void CoverCache::remove_none_markers() const {
  std::error_code ec;
  // A missing folder or a failed step ends the loop quietly; a marker that cannot be deleted is
  // skipped.
  for (fs::directory_iterator it(folder_ / "local", ec), end; !ec && it != end; it.increment(ec)) {
    if (it->path().extension() == ".none") {
      std::error_code ignored;
      fs::remove(it->path(), ignored);
    }
  }
}

std::optional<std::string> CoverCache::read(const fs::path& file) {
  return util::try_read_file(file);
}

void CoverCache::write(const fs::path& file, std::string_view bytes) {
  // A name of its own per writer: two threads may store the same cover at once.
  fs::path temporary = file;
  temporary += '.';
  temporary += util::to_hex(util::random_bytes(6));
  temporary += ".tmp";
  util::write_file_atomically(file, bytes, temporary);
}

bool CoverCache::exists(const fs::path& file) noexcept {
  std::error_code ec;
  return fs::exists(file, ec);
}

}  // namespace corvane::covers
