/*
 * Builds the texts that tie a track, its modification time and its options to one cached file, and
 * looks after the folder of those files. A text is hashed into the file name, so a changed field
 * leads to another file and the old one stays until it is trimmed or cleared. Use and trimming
 * work together through the modification time: touch renews it, trim_folder removes the oldest
 * first.
 */
#include "render/cache_names.hpp"

#include "retro/classify.hpp"
#include "util/digest.hpp"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <vector>

namespace corvane::render {
namespace fs = std::filesystem;

namespace {

const char* bit(bool value) {
  return value ? "1" : "0";
}

}  // namespace

std::string _opts_key(std::string_view kind, const retro::LegacyOptions& o) {
  // For kind "sid" with clock "pal", wide on and 2 loops the key is "pal|1|x2"; with 1 loop or
  // fewer the last part is left out.
  const std::string loops = o.loops > 1 ? "|x" + std::to_string(o.loops) : std::string();
  if (kind == "sid") return o.clock + "|" + bit(o.wide) + loops;
  if (kind == "module") return o.led + "|" + bit(o.reverse) + "|" + bit(o.wide) + loops;
  if (kind == "game" || kind == "stream" || kind == "midi") return bit(o.wide) + loops;
  if (kind == "amiga")
    return o.clock + "|" + o.led + "|" + bit(o.reverse) + "|" + bit(o.wide) + loops;
  return {};
}

std::string number_text(double value) {
  // Fixed notation, as short as reads back exactly (a time in seconds never needs an exponent).
  char buffer[400];
  // The buffer has room for the longest fixed text of a double, about 330 characters, so huge and
  // tiny values fit too.
  const auto [end, ec] =
      std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
  std::string text(buffer, ec == std::errc() ? end : buffer);
  // Whole numbers come without a point: 1700000000 gets its ".0" here, 12.5 stays as it is, and
  // "inf" or "nan" must not gain one.
  if (std::isfinite(value) && text.find_first_of(".e") == std::string::npos) text += ".0";
  return text;
}

std::string output_name_text(const library::Track& track, const retro::LegacyOptions& options) {
  const auto subsong = retro::real_subsong(track.subsong, track.sub_offset);
  // The duration counts for SID alone, because sidplayfp is told how long to play; for other kinds
  // the field is empty but keeps its separators.
  return "mp3v1|" + track.path + "|" + (subsong ? std::to_string(*subsong) : "none") + "|" +
         number_text(track.mtime) + "|" + (track.kind == "sid" ? number_text(track.duration) : "") +
         "|" + _opts_key(track.kind, options);
}

std::string compat_name_text(const library::Track& track) {
  return "compat|" + track.path + "|" + number_text(track.mtime);
}

std::string digest_name(std::string_view name_text) {
  return util::sha1_hex(name_text);
}

bool is_finished_name(const fs::path& path) {
  return path.filename().string().find(".part") == std::string::npos && path.extension() != ".raw";
}

bool is_finished_file(const fs::path& path) noexcept {
  std::error_code ec;
  const auto size = fs::file_size(path, ec);
  if (ec) return false;
  if (size > 0) return true;
  // Nothing is ever finished empty: this one was cut by a full disk or a crash.
  fs::remove(path, ec);
  return false;
}

void remove_temporaries(const fs::path& folder) noexcept {
  // Collected first and removed afterwards: whether a directory walk still sees entries deleted
  // during it is unspecified.
  std::vector<fs::path> leftovers;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const auto name = it->path().filename().string();
    // A staging folder passes for a finished name, so its ending is tested separately.
    if (!is_finished_name(it->path()) || name.ends_with(".staging"))
      leftovers.push_back(it->path());
  }
  for (const auto& path : leftovers) {
    std::error_code e;
    fs::remove_all(path, e);
  }
}

void touch(const fs::path& path) noexcept {
  std::error_code ignored;
  fs::last_write_time(path, fs::file_time_type::clock::now(), ignored);
}

std::uintmax_t size_or_zero(const fs::path& path) noexcept {
  std::error_code ec;
  const auto size = fs::file_size(path, ec);
  return ec ? 0 : size;
}

std::uint64_t folder_bytes(const fs::path& folder) noexcept {
  std::uint64_t total = 0;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code e;
    if (it->is_regular_file(e)) {
      const auto size = it->file_size(e);
      // After a failure the size reads as the largest possible value, which would wreck the sum.
      if (!e) total += size;
    }
  }
  return total;
}

void trim_folder(const fs::path& folder, std::int64_t limit_mb) noexcept {
  struct Candidate {
    fs::path path;
    std::uint64_t size;
    fs::file_time_type touched;
  };
  std::vector<Candidate> candidates;
  std::uint64_t total = 0;
  try {
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
      std::error_code e;
      if (!it->is_regular_file(e)) continue;
      const auto size = it->file_size(e);
      if (e) continue;
      // Files being written count against the limit (they take the disk as much), but only
      // finished ones are removed.
      if (!is_finished_name(it->path())) {
        total += size;
        continue;
      }
      const auto touched = it->last_write_time(e);
      if (e) continue;
      candidates.push_back({it->path(), size, touched});
      total += size;
    }
    // A negative limit counts as 0; cast directly it would turn into a huge one and nothing would
    // be trimmed.
    const auto limit =
        static_cast<std::uint64_t>(std::max<std::int64_t>(limit_mb, 0)) * 1024 * 1024;
    if (total <= limit) return;
    std::sort(candidates.begin(), candidates.end(),
              [](const Candidate& a, const Candidate& b) { return a.touched < b.touched; });
    for (const auto& c : candidates) {
      // With a limit of 100 MB and files of 60, 30 and 40 MB, oldest first, removing the first
      // leaves 70 MB and the loop ends.
      if (total <= limit) break;
      std::error_code e;
      if (fs::remove(c.path, e) && !e) total -= c.size;
    }
  } catch (const std::exception&) {
    // Trimming is housekeeping: a folder that cannot be read is left as it is.
  }
}

int clear_folder(const fs::path& folder) noexcept {
  int removed = 0;
  std::vector<fs::path> files;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code e;
    // Temporary files stay, since a conversion may still be writing them.
    if (it->is_regular_file(e) && is_finished_name(it->path())) files.push_back(it->path());
  }
  for (const auto& file : files) {
    std::error_code e;
    if (fs::remove(file, e) && !e) ++removed;
  }
  return removed;
}

}  // namespace corvane::render
