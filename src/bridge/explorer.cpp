/*
 * Decides which paths belong to the music folders, and lists one folder with its crumbs and
 * library counts. music_roots computes the compared forms of each root once, and the other
 * functions reuse them. root_of checks a path twice: by its text against each root, then by where
 * its links lead. list_folder relies on that check having been made for the folder itself and
 * tests only the links among its entries. library_counts takes the listed files and answers in the
 * same order.
 */
#include "bridge/explorer.hpp"

#include "library/statement.hpp"
#include "library/value.hpp"
#include "retro/classify.hpp"
#include "util/text.hpp"
#include "util/utf8.hpp"

#include <algorithm>
#include <filesystem>
#include <map>
#include <span>
#include <system_error>

namespace corvane::bridge {
namespace {

namespace fs = std::filesystem;

constexpr char kSeparator = '/';

// Keeps the last character, so "/music//" becomes "/music" but "///" becomes "/".
std::string strip_trailing_separators(std::string text) {
  while (text.size() > 1 && text.back() == kSeparator) text.pop_back();
  return text;
}

// The form under which paths are compared: absolute, normalized, case-folded where the platform
// ignores case.
std::string comparison_form(std::string_view path) {
  // Normalizing leaves a trailing separator in place, so it is stripped for "/music/" and "/music"
  // to compare equal.
  std::string form = strip_trailing_separators(
      fs::absolute(fs::path(std::string(path))).lexically_normal().string());
  if constexpr (kPathsIgnoreCase) form = util::casefold(form);
  return form;
}

// The comparison form of where `path` really leads: ".." steps removed first, then the links of
// the part that exists resolved by the file system. Empty when that fails.
std::string resolved_form(std::string_view path) {
  std::error_code error;
  const fs::path absolute = fs::absolute(fs::path(std::string(path)), error).lexically_normal();
  if (error) return {};
  // Accepts a path whose last parts do not exist: they are appended unresolved to the part that
  // does.
  const fs::path resolved = fs::weakly_canonical(absolute, error);
  if (error) return {};
  std::string form = strip_trailing_separators(resolved.string());
  if constexpr (kPathsIgnoreCase) form = util::casefold(form);
  return form;
}

bool contains(const std::string& root_form, const std::string& form) {
  if (form == root_form) return true;
  // The prefix ends in exactly one separator, so "/music2/a" is not inside "/music". The root "/"
  // is reduced to nothing and then becomes "/" again, so it holds "/a".
  std::string prefix = root_form;
  while (!prefix.empty() && prefix.back() == kSeparator) prefix.pop_back();
  prefix += kSeparator;
  return form.size() > prefix.size() && form.compare(0, prefix.size(), prefix) == 0;
}

void sort_by_name(std::vector<FolderEntry>& entries) {
  std::vector<std::pair<std::string, FolderEntry>> keyed;
  keyed.reserve(entries.size());
  // Folds each name once instead of at each comparison. std::move is only a cast here: the entry
  // is moved after its key has been computed.
  for (auto& e : entries) keyed.emplace_back(util::casefold(e.name), std::move(e));
  std::sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) {
    // Names that fold alike are ordered by their own bytes, "A" before "a", so the result does not
    // depend on the order of the directory.
    return a.first != b.first ? a.first < b.first : a.second.name < b.second.name;
  });
  entries.clear();
  for (auto& [key, e] : keyed) entries.push_back(std::move(e));
}

}  // namespace

// Works on the text alone: a relative path stays relative and links are not followed.
std::string normalize_path(std::string_view path) {
  return strip_trailing_separators(fs::path(std::string(path)).lexically_normal().string());
}

std::vector<Root> music_roots(const nlohmann::json& folders) {
  std::vector<Root> roots;
  if (!folders.is_array()) return roots;
  for (const auto& folder : folders) {
    if (!folder.is_string()) continue;
    const auto& written = folder.get_ref<const std::string&>();
    // The operating system would end the path at a NUL, so the folder checked and the folder
    // opened could differ.
    if (util::is_blank(written) || written.find('\0') != std::string::npos) continue;
    // A root whose links cannot be resolved is kept with an empty resolved form, which
    // leads_inside skips.
    roots.push_back(
        {written, normalize_path(written), comparison_form(written), resolved_form(written)});
  }
  return roots;
}

std::optional<Root> root_of(const std::vector<Root>& roots, std::string_view path) {
  if (path.empty() || path.find('\0') != std::string_view::npos) return std::nullopt;
  const std::string form = comparison_form(path);
  // The first root that matches by text settles the answer: with "/m" before "/m/rock", the path
  // "/m/rock/a" belongs to "/m". Its links may lead into another root, since they are tested
  // against them all.
  for (const Root& root : roots)
    if (contains(root.form, form))
      return leads_inside(roots, path) ? std::optional(root) : std::nullopt;
  return std::nullopt;
}

bool leads_inside(const std::vector<Root>& roots, std::string_view path) {
  const std::string form = resolved_form(path);
  if (form.empty()) return false;
  // The test for an empty form is essential: contains() would turn an empty root into the prefix
  // "/" and accept each absolute path.
  for (const Root& root : roots)
    if (!root.resolved.empty() && contains(root.resolved, form)) return true;
  return false;
}

nlohmann::json crumbs_of(const Root& root, const std::string& folder) {
  // Climbs from the folder to its root, then reverses: for root "/m" and folder "/m/a/b" it
  // collects b, a, root.
  std::vector<nlohmann::json> reversed;
  fs::path current(folder);
  for (;;) {
    const std::string text = current.string();
    // Compares forms rather than texts, so a difference in case still stops at the root where case
    // is ignored.
    if (comparison_form(text) == root.form) {
      reversed.push_back({{"name", root.written}, {"path", util::path_for_page(text)}});
      break;
    }
    // The top of the file system has no file name; its whole text then serves as the name.
    std::string name = fs::path(strip_trailing_separators(text)).filename().string();
    reversed.push_back({{"name", name.empty() ? text : name}, {"path", util::path_for_page(text)}});
    const fs::path parent = current.parent_path();
    // Ends the climb if the root is never met: the parent of "/" is "/" itself, and that of a
    // single relative name is empty.
    if (parent == current || parent.empty()) break;
    current = parent;
  }
  nlohmann::json crumbs = nlohmann::json::array();
  for (auto it = reversed.rbegin(); it != reversed.rend(); ++it) crumbs.push_back(std::move(*it));
  return crumbs;
}

FolderListing list_folder(const retro::RetroTools& tools, const std::vector<Root>& roots,
                          const Root& root, std::string_view path) {
  FolderListing listing;
  listing.path = normalize_path(path);
  listing.crumbs = crumbs_of(root, listing.path);
  for (const fs::directory_entry& entry : fs::directory_iterator(listing.path)) {
    std::error_code error;
    const std::string name = entry.path().filename().string();
    // The folder itself leads inside the roots; only a link among its entries can lead out.
    if (entry.is_symlink(error) && !leads_inside(roots, entry.path().string())) continue;
    error.clear();
    // Follows links, so a link to a folder inside the roots is listed as a folder.
    if (entry.is_directory(error) && !error) {
      listing.dirs.push_back({name, entry.path().string(), {}, {}});
      continue;
    }
    error.clear();
    // Drops devices, sockets and links whose target does not exist.
    if (!entry.is_regular_file(error) || error) continue;
    try {
      const auto kind = retro::kind_of(tools, entry.path());
      if (!kind) continue;
      listing.files.push_back({name, entry.path().string(), std::string(retro::kind_name(*kind)),
                               retro::codec_of(tools, entry.path(), *kind)});
    } catch (const std::exception&) {
      // A file that fails while being examined is left out, like one of no known kind.
    }
  }
  sort_by_name(listing.dirs);
  sort_by_name(listing.files);
  return listing;
}

std::vector<FileCount> library_counts(library::Library& library,
                                      const std::vector<FolderEntry>& files) {
  std::map<std::string, FileCount> counts;
  std::vector<library::Value> paths;
  paths.reserve(files.size());
  for (const auto& file : files) paths.emplace_back(file.path);
  // The folder's files, a batch of paths per statement.
  const auto count = [&](std::span<const library::Value> batch) {
    // TOTAL gives 0.0 where SUM would give NULL, so durations that are all missing still read as a
    // number. Three tracks of 60 seconds in one file give n = 3 and d = 180.
    const std::string sql =
        "SELECT path, COUNT(*) AS n, TOTAL(duration) AS d FROM tracks WHERE path IN (" +
        util::sql_placeholders(batch.size()) + ") GROUP BY path";
    for (const auto& row : library._query(sql, {batch.begin(), batch.end()}))
      counts[row["path"].as_text()] = {row["n"].as_int(), row["d"].as_real()};
  };
  // Split into batches because SQLite limits the values bound to one statement; a path's tracks
  // are all counted in its own batch.
  util::for_each_batch(std::span<const library::Value>(paths), library::LIST_VALUES_PER_STATEMENT,
                       count);
  std::vector<FileCount> out;
  out.reserve(files.size());
  for (const auto& file : files) {
    const auto it = counts.find(file.path);
    // A file without library tracks gets zeros, which keeps the result aligned with `files`.
    out.push_back(it == counts.end() ? FileCount{} : it->second);
  }
  return out;
}

}  // namespace corvane::bridge
