#pragma once
// The cover cache folder: downloaded covers and screenshots, and small copies of the covers found
// in music files, each named by the SHA-1 digest of its key text.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace corvane::covers {

// A modification time as the shortest decimal text that reads back to the same value, whole
// numbers with ".0" ("1700000000.0", "1700000000.25", "1e+16").
std::string mtime_text(double mtime);

class CoverCache {
 public:
  // Creates the folder and its "local" subfolder. Throws std::filesystem::filesystem_error.
  explicit CoverCache(std::filesystem::path folder);

  const std::filesystem::path& folder() const noexcept { return folder_; }

  // "<digest>.img": the downloaded cover of the album with that key.
  std::filesystem::path album_image(std::string_view album_key) const;
  // "<digest>.demo.img": the downloaded demo screenshot of that file.
  std::filesystem::path demo_image(std::string_view path) const;
  // "local/<digest>.jpg" and "local/<digest>.none": the cover copy of the file at that
  // modification time, or the marker saying it has none.
  std::filesystem::path local_copy(std::string_view path, double mtime) const;
  std::filesystem::path local_none(std::string_view path, double mtime) const;

  // Deletes every ".none" marker, so that covers added to folders are looked for again.
  void remove_none_markers() const;

  // The whole file, or nothing when it is missing or unreadable.
  static std::optional<std::string> read(const std::filesystem::path& file);
  // Writes under a temporary name in the same folder, then renames it over `file`
  // (util::write_file_atomically). Throws std::runtime_error.
  static void write(const std::filesystem::path& file, std::string_view bytes);
  // Whether the file exists (errors count as no).
  static bool exists(const std::filesystem::path& file) noexcept;

 private:
  std::filesystem::path local_base(std::string_view path, double mtime) const;

  std::filesystem::path folder_;
};

}  // namespace corvane::covers
