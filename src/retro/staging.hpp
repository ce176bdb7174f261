#pragma once
// Staging copies of Amiga modules: the module with the companion files it needs, in a folder of
// its own that is removed when its owner goes away.

#include <filesystem>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace corvane::retro {

// Owns a folder and removes it (recursively) in its destructor, errors ignored. Movable.
class ScopedFolder {
 public:
  ScopedFolder() = default;
  explicit ScopedFolder(std::filesystem::path path) : path_(std::move(path)) {}
  // A new folder "<prefix>XXXXXX" in the system's temporary folder. Throws std::system_error.
  static ScopedFolder make_temporary(std::string_view prefix);
  ScopedFolder(ScopedFolder&& other) noexcept : path_(std::exchange(other.path_, {})) {}
  ScopedFolder& operator=(ScopedFolder&& other) noexcept;
  ScopedFolder(const ScopedFolder&) = delete;
  ScopedFolder& operator=(const ScopedFolder&) = delete;
  ~ScopedFolder() { remove(); }

  const std::filesystem::path& path() const noexcept { return path_; }
  void remove() noexcept;

 private:
  std::filesystem::path path_;
};

// Files that belong with the module at `path` (TFMX "mdat.x" with "smpl.x"; "x.mod" with "x.ins"):
// other files of its folder whose name after the first dot equals the module's, or, unless the
// module's prefix is one of `prefixes` (lower case), whose name without its last extension equals
// the module's. At most 8, in folder order; an unreadable folder gives none.
std::vector<std::filesystem::path> companions(const std::filesystem::path& path,
                                              const std::set<std::string>& prefixes);

// Copies the module, its companions (found with `prefixes`) and every "instruments" folder (any
// letter case) of its folder into `staging`, created when missing. Returns the module's copy.
// Throws std::filesystem::filesystem_error when the module or a companion cannot be copied.
std::filesystem::path stage_module(const std::filesystem::path& path,
                                   const std::filesystem::path& staging,
                                   const std::set<std::string>& prefixes);

}  // namespace corvane::retro
