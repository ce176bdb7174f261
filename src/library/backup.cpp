#include "library/backup.hpp"

#include "util/json_read.hpp"

#include "library/library.hpp"
#include "platform/file_lock.hpp"
#include "platform/zip_archive.hpp"
#include "util/file.hpp"
#include "util/language.hpp"
#include "util/text.hpp"
#include "util/time.hpp"
#include "util/version.hpp"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <fstream>
#include <limits>
#include <set>
#include <sstream>
#include <thread>

namespace corvane::library {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using OrderedJson = nlohmann::ordered_json;

// Manifests and settings files are small; a larger member is not one of ours.
constexpr std::uint64_t MAX_SMALL_MEMBER = 64ull << 20;
constexpr std::uintmax_t MAX_PLAYS_FILE = 256ull << 20;
constexpr std::size_t MAX_PATH_CHARACTERS = 4096;
constexpr char SQLITE_HEADER[] = "SQLite format 3";  // with its final zero byte: 16 bytes

std::optional<Json> parse_object(std::string_view text) {
  // Archives and plays files come from outside: their nesting is bounded.
  auto value = util::read_json(text);
  if (value && value->is_object()) return value;
  return std::nullopt;
}

BackupError not_a_backup() {
  return BackupError(tr("Ce fichier n'est pas une sauvegarde Corvane."));
}
BackupError modified_backup() {
  return BackupError(tr("Sauvegarde incomplète ou modifiée : import annulé."));
}

bool is_cover_member(std::string_view name) {
  constexpr std::string_view prefix = "covers/";
  constexpr std::size_t digest = 40;
  if (name.size() < prefix.size() + digest || name.substr(0, prefix.size()) != prefix) return false;
  const auto hex = name.substr(prefix.size(), digest);
  if (!std::all_of(hex.begin(), hex.end(),
                   [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }))
    return false;
  const auto rest = name.substr(prefix.size() + digest);
  return rest == ".img" || rest == ".demo.img";
}

std::optional<std::size_t> find_member(const platform::ZipReader& zip, std::string_view name) {
  const auto& entries = zip.entries();
  for (std::size_t i = 0; i < entries.size(); ++i)
    if (entries[i].name == name) return i;
  return std::nullopt;
}

void remove_quietly(const fs::path& path) {
  std::error_code ignored;
  fs::remove_all(path, ignored);
}

// The cover files of the cache folder ("local" and anything not ending in ".img" left out),
// sorted by name.
std::vector<fs::path> cover_files(const fs::path& folder) {
  std::vector<fs::path> files;
  std::error_code error;
  for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    if (it->is_regular_file(error) && it->path().extension() == ".img") files.push_back(it->path());
  }
  std::sort(files.begin(), files.end());
  return files;
}

// A text or number member as a whole number, truncating a decimal number; nullopt when it does
// not convert.
std::optional<std::int64_t> whole_number(const Json& value) {
  if (value.is_number_unsigned()) {
    const auto number = value.get<std::uint64_t>();
    if (number > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
      return std::nullopt;
    return static_cast<std::int64_t>(number);
  }
  if (value.is_number_integer()) return value.get<std::int64_t>();
  if (value.is_number_float()) {
    const double number = std::trunc(value.get<double>());
    if (!(number > -9.2e18 && number < 9.2e18)) return std::nullopt;
    return static_cast<std::int64_t>(number);
  }
  if (!value.is_string()) return std::nullopt;
  std::string_view text = util::trim(value.get_ref<const std::string&>());
  if (text.empty()) return std::nullopt;
  if (text.front() == '+') text.remove_prefix(1);
  std::int64_t number = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
  if (error != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return number;
}

std::optional<double> decimal_number(const Json& value) {
  double number = 0;
  if (value.is_number()) {
    number = value.get<double>();
  } else if (value.is_string()) {
    std::string_view text = util::trim(value.get_ref<const std::string&>());
    if (text.empty()) return std::nullopt;
    if (text.front() == '+') text.remove_prefix(1);
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  } else {
    return std::nullopt;
  }
  if (!std::isfinite(number)) return std::nullopt;
  return number;
}

bool missing_or_empty(const Json& entry, const char* key) {
  const auto found = entry.find(key);
  return found == entry.end() || found->is_null() ||
         (found->is_string() && found->get_ref<const std::string&>().empty());
}

// One entry of a plays export, or nullopt when it is malformed.
std::optional<PlayRow> play_row(const Json& entry) {
  if (!entry.is_object()) return std::nullopt;
  const auto path = entry.find("path");
  if (path == entry.end() || !path->is_string()) return std::nullopt;
  PlayRow row;
  row.path = path->get<std::string>();
  if (row.path.empty() || util::character_count(row.path) >= MAX_PATH_CHARACTERS)
    return std::nullopt;
  if (!missing_or_empty(entry, "subsong")) {
    const auto subsong = whole_number(entry["subsong"]);
    if (!subsong || *subsong < std::numeric_limits<int>::min() ||
        *subsong > std::numeric_limits<int>::max())
      return std::nullopt;
    row.subsong = static_cast<int>(*subsong);
  }
  const auto count = entry.find("count");
  if (count == entry.end()) return std::nullopt;
  const auto number = whole_number(*count);
  if (!number || *number <= 0) return std::nullopt;
  row.count = *number;
  if (!missing_or_empty(entry, "last_played")) {
    const auto last = decimal_number(entry["last_played"]);
    if (!last) return std::nullopt;
    if (*last != 0) row.last_played = *last;
  }
  return row;
}

}  // namespace

fs::path library_file(const fs::path& data_dir) {
  return data_dir / "library.db";
}

BackupWritten export_backup(const fs::path& data_dir, Library& library, const fs::path& dest) {
  const fs::path copy = data_dir / "library.export.db";
  const fs::path part = util::part_path(dest);
  std::size_t cover_count = 0;
  try {
    library.backup_db(copy);
    const auto covers = cover_files(data_dir / "covers");
    cover_count = covers.size();
    OrderedJson manifest{{"format", BACKUP_FORMAT},
                         {"version", 1},
                         {"app_version", VERSION},
                         {"created", util::epoch_now()},
                         {"covers", covers.size()}};
    {
      platform::ZipWriter zip(part);
      zip.add_bytes("manifest.json", manifest.dump(2), true);
      // Read now, so that a missing settings file fails before anything is written.
      zip.add_bytes("config.json", util::read_file(data_dir / "config.json"), true);
      zip.add_file("library.db", copy, true);
      for (const auto& cover : covers)
        zip.add_file("covers/" + cover.filename().string(), cover, false);
      zip.close();
    }
    fs::rename(part, dest);
  } catch (...) {
    remove_quietly(part);
    remove_quietly(copy);
    throw;
  }
  remove_quietly(copy);
  BackupWritten written;
  written.path = dest;
  written.covers = static_cast<std::int64_t>(cover_count);
  written.size = fs::file_size(dest);
  return written;
}

StagedImport stage_import(const fs::path& src, const fs::path& data_dir) {
  std::optional<platform::ZipReader> zip;
  try {
    zip.emplace(src);
  } catch (const platform::ZipError&) {
    throw not_a_backup();
  }
  // 1. A manifest of our format.
  const auto manifest_index = find_member(*zip, "manifest.json");
  if (!manifest_index || zip->entries()[*manifest_index].size > MAX_SMALL_MEMBER)
    throw not_a_backup();
  std::optional<Json> manifest;
  try {
    manifest = parse_object(zip->read(*manifest_index, MAX_SMALL_MEMBER));
  } catch (const platform::ZipError&) {
  }
  if (!manifest || manifest->value("format", Json()) != BACKUP_FORMAT) throw not_a_backup();

  // 2. Only our members, each once; settings and library present.
  std::set<std::string> seen;
  for (const auto& entry : zip->entries()) {
    const bool known = entry.name == "library.db" || entry.name == "config.json" ||
                       entry.name == "manifest.json" || is_cover_member(entry.name);
    if (!known || !seen.insert(entry.name).second) throw modified_backup();
  }
  if (!seen.count("config.json") || !seen.count("library.db")) throw modified_backup();

  // 3. The declared sizes, from the central directory, before anything is extracted.
  std::uint64_t total = 0;
  for (const auto& entry : zip->entries()) {
    if (entry.size > MAX_TOTAL || total + entry.size > MAX_TOTAL)
      throw BackupError(tr("Sauvegarde trop volumineuse."));
    total += entry.size;
  }

  // 4. A settings object and an SQLite file.
  const std::size_t config_index = *find_member(*zip, "config.json");
  const std::size_t library_index = *find_member(*zip, "library.db");
  std::optional<Json> config;
  std::string header;
  try {
    if (zip->entries()[config_index].size <= MAX_SMALL_MEMBER)
      config = parse_object(zip->read(config_index, MAX_SMALL_MEMBER));
    header = zip->read(library_index, sizeof SQLITE_HEADER);
  } catch (const platform::ZipError&) {
    throw modified_backup();
  }
  if (!config || header != std::string_view(SQLITE_HEADER, sizeof SQLITE_HEADER))
    throw modified_backup();

  // 5. Every member but the manifest, extracted beside the staging folder, which it replaces only
  // once all came out whole.
  const fs::path staging = data_dir / STAGING_FOLDER;
  const fs::path part = util::part_path(staging);
  remove_quietly(part);
  try {
    fs::create_directories(part / "covers");
    for (std::size_t i = 0; i < zip->entries().size(); ++i) {
      const std::string& name = zip->entries()[i].name;
      if (name == "manifest.json") continue;
      // The name is one of the fixed names or "covers/<digest>.img": it stays inside `part`.
      zip->extract(i, part / fs::path(name));
    }
    remove_quietly(staging);
    fs::rename(part, staging);
  } catch (const platform::ZipError&) {
    remove_quietly(part);
    throw modified_backup();
  } catch (...) {
    remove_quietly(part);
    throw;
  }

  StagedImport staged;
  if (const auto folders = config->find("music_folders");
      folders != config->end() && folders->is_array())
    staged.folders = *folders;
  if (const auto covers = manifest->find("covers"); covers != manifest->end())
    staged.covers = whole_number(*covers).value_or(0);
  if (const auto created = manifest->find("created");
      created != manifest->end() && created->is_number() && std::isfinite(created->get<double>()))
    staged.created = created->get<double>();
  return staged;
}

void cancel_pending_import(const fs::path& data_dir) {
  fs::remove_all(data_dir / STAGING_FOLDER);
}

bool apply_pending_import(const fs::path& data_dir, std::chrono::milliseconds wait) {
  const fs::path staging = data_dir / STAGING_FOLDER;
  std::error_code error;
  if (!fs::is_regular_file(staging / "library.db", error)) return false;

  const fs::path kept =
      data_dir / ("avant-import-" + util::format_local_time(util::epoch_now(), "%Y%m%d-%H%M%S"));
  fs::create_directories(kept);

  // The library file first: while another process has it open, nothing else is touched.
  const fs::path library = library_file(data_dir);
  const auto deadline = std::chrono::steady_clock::now() + wait;
  std::optional<platform::FileLock> alone;
  for (;;) {
    alone = platform::FileLock::try_lock(library, platform::FileLock::Mode::exclusive);
    if (alone) {
      // The lock created an empty file when there was none: it is not worth keeping.
      if (fs::file_size(library, error) == 0 && !error) {
        fs::remove(library, error);
        break;
      }
      std::error_code moved;
      fs::rename(library, kept / "library.db", moved);
      if (!moved) break;  // on some systems a file in use cannot be moved: wait as well
      alone.reset();
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      remove_quietly(kept);
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
  }
  // A journal of the replaced database must not be laid over the restored one.
  for (const char* companion : {"-wal", "-shm", "-journal"}) {
    fs::path file = library;
    file += companion;
    if (fs::exists(file, error)) fs::rename(file, kept / file.filename(), error);
  }
  try {
    fs::rename(staging / "library.db", library);
  } catch (...) {
    // Never leave the data folder without its library: the previous one goes back.
    fs::rename(kept / "library.db", library, error);
    throw;
  }
  alone.reset();

  if (fs::is_regular_file(staging / "config.json", error)) {
    if (fs::exists(data_dir / "config.json", error))
      fs::rename(data_dir / "config.json", kept / "config.json");
    fs::rename(staging / "config.json", data_dir / "config.json");
  }
  fs::create_directories(data_dir / "covers");
  for (const auto& cover : cover_files(staging / "covers"))
    fs::rename(cover, data_dir / "covers" / cover.filename());
  remove_quietly(staging);
  return true;
}

std::int64_t export_plays(const std::vector<PlayRow>& rows, const fs::path& dest) {
  OrderedJson plays = OrderedJson::array();
  for (const auto& row : rows) {
    plays.push_back(OrderedJson{
        {"path", row.path},
        {"subsong", row.subsong},
        {"count", row.count},
        {"last_played", row.last_played ? OrderedJson(*row.last_played) : OrderedJson()}});
  }
  const OrderedJson document{{"format", PLAYS_FORMAT},
                             {"version", 1},
                             {"app_version", VERSION},
                             {"created", util::epoch_now()},
                             {"plays", std::move(plays)}};
  util::write_file_atomically(dest,
                              document.dump(1, ' ', false, OrderedJson::error_handler_t::replace));
  return static_cast<std::int64_t>(rows.size());
}

std::vector<PlayRow> read_plays(const fs::path& src) {
  const auto refuse = [] {
    return BackupError(tr("Ce fichier n'est pas un export d'écoutes Corvane."));
  };
  std::error_code error;
  const auto size = fs::file_size(src, error);
  if (error || size > MAX_PLAYS_FILE) throw refuse();
  std::optional<Json> document;
  try {
    document = parse_object(util::read_file(src));
  } catch (const std::runtime_error&) {
  }
  if (!document || document->value("format", Json()) != PLAYS_FORMAT) throw refuse();
  const auto plays = document->find("plays");
  if (plays == document->end() || !plays->is_array()) throw refuse();
  std::vector<PlayRow> rows;
  for (const auto& entry : *plays)
    if (auto row = play_row(entry)) rows.push_back(std::move(*row));
  return rows;
}

}  // namespace corvane::library
