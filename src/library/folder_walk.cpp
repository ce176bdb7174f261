// POSIX walk: every folder is opened relative to its parent's descriptor and every file examined
// with fstatat on the open folder, so each file costs one cheap call and no path look-up from the
// root (which matters on network shares).

#include "library/folder_walk.hpp"

#include "util/utf8.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <string_view>
#include <vector>

namespace corvane::library {
namespace {

struct DirCloser {
  void operator()(DIR* dir) const noexcept { ::closedir(dir); }
};
using DirHandle = std::unique_ptr<DIR, DirCloser>;

struct Entry {
  std::string name;
  std::string key;  // case-folded name
  unsigned char type = DT_UNKNOWN;
};

std::string join(const std::string& folder, const std::string& name) {
  if (!folder.empty() && folder.back() == '/') return folder + name;
  return folder + "/" + name;
}

double mtime_of(const struct stat& st) {
  return static_cast<double>(st.st_mtim.tv_sec) + static_cast<double>(st.st_mtim.tv_nsec) / 1e9;
}

bool is_songlengths_name(std::string_view name) {
  return util::ascii_lower(name) == "songlengths.md5";
}

// Whether the system can open `path` by its name at all.
bool usable(const std::string& path) {
  return path.size() < PATH_MAX;
}

// Takes ownership of `fd` (an open folder), `depth` folders below the root.
void walk_open_folder(int fd, const std::string& path, const WalkVisitor& visitor,
                      const std::stop_token& stop, int depth) {
  DirHandle dir(::fdopendir(fd));
  if (!dir) {
    ::close(fd);
    return;
  }
  std::vector<Entry> entries;
  while (const dirent* e = ::readdir(dir.get())) {
    const std::string_view name = e->d_name;
    if (name == "." || name == "..") continue;
    entries.push_back({std::string(name), util::casefold(name), e->d_type});
  }
  std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
    return a.key != b.key ? a.key < b.key : a.name < b.name;
  });

  const int dfd = ::dirfd(dir.get());
  std::vector<const Entry*> folders;
  for (const Entry& entry : entries) {
    if (stop.stop_requested()) return;
    if (entry.type == DT_LNK) continue;
    if (entry.type == DT_DIR) {
      folders.push_back(&entry);
      continue;
    }
    if (entry.type != DT_REG && entry.type != DT_UNKNOWN) continue;
    struct stat st {};
    if (::fstatat(dfd, entry.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (S_ISDIR(st.st_mode)) {
      folders.push_back(&entry);
    } else if (S_ISREG(st.st_mode)) {
      const std::string file = join(path, entry.name);
      if (!usable(file)) {
        if (visitor.unusable) visitor.unusable(file);
      } else if (is_songlengths_name(entry.name)) {
        if (visitor.songlengths) visitor.songlengths(file);
      } else if (visitor.file) {
        visitor.file(file, mtime_of(st));
      }
    }
  }
  // Deep down, this folder is closed before its subfolders are walked, which are then opened by
  // their paths: the descriptors held stay bounded whatever the depth.
  const bool relative = depth < MAX_OPEN_FOLDERS - 1;
  if (!relative) dir.reset();
  for (const Entry* entry : folders) {
    if (stop.stop_requested()) return;
    const std::string folder = join(path, entry->name);
    if (!usable(folder)) {
      if (visitor.unusable) visitor.unusable(folder);
      continue;
    }
    constexpr int FLAGS = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    const int child =
        relative ? ::openat(dfd, entry->name.c_str(), FLAGS) : ::open(folder.c_str(), FLAGS);
    if (child < 0) continue;
    walk_open_folder(child, folder, visitor, stop, depth + 1);
  }
}

}  // namespace

bool walk_folder(const std::string& root, const WalkVisitor& visitor, std::stop_token stop) {
  const int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;  // missing, not a folder, or not listable (no read permission)
  walk_open_folder(fd, root, visitor, stop, 0);
  return true;
}

}  // namespace corvane::library
