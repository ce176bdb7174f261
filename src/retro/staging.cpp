/*
 * Copies an Amiga module, the neighbouring files it needs and its instrument folders into one
 * staging folder, and gives temporary folders an owner that deletes them. stage_module copies the
 * module first, then what companions finds by comparing lower-cased names, then folders named
 * "instruments". A failed copy of the module or a companion throws, while trouble with listing the
 * folder only leaves the extras out.
 */
#include "retro/staging.hpp"

#include <cerrno>
#include <cstdlib>
#include <system_error>

#include "util/utf8.hpp"

namespace corvane::retro {

namespace fs = std::filesystem;

ScopedFolder ScopedFolder::make_temporary(std::string_view prefix) {
  // mkdtemp writes the new name over the six X's, so the pattern must be a writable string and
  // afterwards holds the folder's path.
  std::string pattern = (fs::temp_directory_path() / (std::string(prefix) + "XXXXXX")).string();
  if (!::mkdtemp(pattern.data()))
    throw std::system_error(errno, std::generic_category(), "mkdtemp " + pattern);
  return ScopedFolder(pattern);
}

ScopedFolder& ScopedFolder::operator=(ScopedFolder&& other) noexcept {
  if (this != &other) {
    // The folder held so far is deleted before the other is taken over. The source is left empty,
    // so its destructor deletes nothing.
    remove();
    path_ = std::exchange(other.path_, {});
  }
  return *this;
}

void ScopedFolder::remove() noexcept {
  // An empty path means nothing is owned, so a second call does nothing.
  if (path_.empty()) return;
  std::error_code ec;
  fs::remove_all(path_, ec);
  path_.clear();
}

namespace {
std::string without_last_extension(const std::string& lower) {
  std::size_t dot = lower.rfind('.');
  // A name whose only dot comes first, like ".ins", stays whole rather than becoming empty.
  return dot == std::string::npos || dot == 0 ? lower : lower.substr(0, dot);
}
}  // namespace

std::vector<fs::path> companions(const fs::path& path, const std::set<std::string>& prefixes) {
  constexpr std::size_t kMaxCompanions = 8;
  std::vector<fs::path> found;
  const std::string name = util::ascii_lower(path.filename().string());
  const std::size_t dot = name.find('.');
  if (dot == std::string::npos) return found;
  const std::string prefix = name.substr(0, dot);
  const std::string body = name.substr(dot + 1);
  const std::string stem = without_last_extension(name);
  const bool prefix_style = prefixes.count(prefix) > 0;

  std::error_code ec;
  fs::directory_iterator it(path.parent_path().empty() ? "." : path.parent_path(), ec);
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    const fs::path& candidate = it->path();
    const std::string other = util::ascii_lower(candidate.filename().string());
    if (candidate.filename() == path.filename()) continue;
    std::size_t other_dot = other.find('.');
    if (other_dot == std::string::npos) continue;
    std::error_code type_ec;
    if (!it->is_regular_file(type_ec)) continue;
    bool same_body = other.substr(other_dot + 1) == body;
    // With "mdat" among the prefixes, the stem of "mdat.song" is just "mdat" and would also match
    // "mdat.other", so only the part after the first dot counts there.
    bool same_stem = !prefix_style && without_last_extension(other) == stem;
    if (same_body || same_stem) {
      found.push_back(candidate);
      if (found.size() == kMaxCompanions) break;
    }
  }
  return found;
}

fs::path stage_module(const fs::path& path, const fs::path& staging,
                      const std::set<std::string>& prefixes) {
  fs::create_directories(staging);
  fs::path copy = staging / path.filename();
  fs::copy_file(path, copy, fs::copy_options::overwrite_existing);
  for (const auto& companion : companions(path, prefixes))
    fs::copy_file(companion, staging / companion.filename(), fs::copy_options::overwrite_existing);

  std::error_code ec;
  fs::path folder = path.parent_path().empty() ? "." : path.parent_path();
  fs::directory_iterator it(folder, ec);
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    std::error_code type_ec;
    if (!it->is_directory(type_ec)) continue;
    if (util::ascii_lower(it->path().filename().string()) != "instruments") continue;
    std::error_code copy_ec;  // an unreadable instruments folder is passed over
    fs::copy(it->path(), staging / it->path().filename(),
             fs::copy_options::recursive | fs::copy_options::overwrite_existing, copy_ec);
  }
  return copy;
}

}  // namespace corvane::retro
