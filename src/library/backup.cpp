#include "library/backup.hpp"

#include "util/json_read.hpp"

#include "library/library.hpp"
#include "library/restore_check.hpp"
#include "platform/file_lock.hpp"
#include "platform/zip_archive.hpp"
#include "util/file.hpp"
#include "util/language.hpp"
#include "util/text.hpp"
#include "util/time.hpp"
#include "util/version.hpp"

#include <algorithm>
#include <array>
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
constexpr const char* KEPT_PREFIX = "avant-import-";
constexpr const char* REFUSED_FOLDER = "restauration-refusee";
// The journal of a restore's library, besides the file itself.
constexpr std::array<const char*, 3> COMPANIONS{"-wal", "-shm", "-journal"};
// The settings that belong to this computer and never come from an archive.
constexpr std::array<const char*, 2> LOCAL_SETTINGS{"remote_devices", "remote_enabled"};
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
    util::write_file_atomically(
        dest,
        [&](const fs::path& file) {
          platform::ZipWriter zip(file);
          zip.add_bytes("manifest.json", manifest.dump(2), true);
          // Read now, so that a missing settings file fails before anything is written.
          zip.add_bytes("config.json", util::read_file(data_dir / "config.json"), true);
          zip.add_file("library.db", copy, true);
          for (const auto& cover : covers)
            zip.add_file("covers/" + cover.filename().string(), cover, false);
          zip.close();
        },
        part);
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

  // The covers: no more than the manifest counts, nor than anyone can have.
  std::int64_t declared_covers = 0;
  if (const auto covers = manifest->find("covers"); covers != manifest->end())
    declared_covers = std::max<std::int64_t>(0, whole_number(*covers).value_or(0));
  if (declared_covers > MAX_COVERS) throw BackupError(tr("Sauvegarde trop volumineuse."));
  const auto cover_members = std::count_if(seen.begin(), seen.end(), is_cover_member);
  if (cover_members > declared_covers) throw modified_backup();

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

  std::vector<std::string> music_folders;
  StagedImport staged;
  if (const auto folders = config->find("music_folders");
      folders != config->end() && folders->is_array()) {
    staged.folders = *folders;
    for (const auto& folder : *folders)
      if (folder.is_string()) music_folders.push_back(folder.get<std::string>());
  }

  // 5. Every member but the manifest, extracted beside the staging folder, which it replaces only
  // once all came out whole and the library passed its checks.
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
    staged.dropped = check_restored_library(part / "library.db", music_folders).dropped_tracks;
    remove_quietly(staging);
    fs::rename(part, staging);
  } catch (const platform::ZipError&) {
    remove_quietly(part);
    throw modified_backup();
  } catch (...) {
    remove_quietly(part);
    throw;
  }

  staged.covers = declared_covers;
  staged.replaces =
      tr("Au prochain démarrage, la bibliothèque, les réglages et les pochettes de la sauvegarde "
         "remplaceront ceux de cet ordinateur ; les anciens seront gardés dans un dossier "
         "« avant-import ». Les appareils jumelés restent ceux de cet ordinateur : ceux de la "
         "sauvegarde devront être jumelés à nouveau.");
  if (staged.dropped > 0)
    staged.replaces += " " + tr("{count} titres hors des dossiers de musique sont écartés.",
                                {{"count", staged.dropped}});
  if (const auto created = manifest->find("created");
      created != manifest->end() && created->is_number() && std::isfinite(created->get<double>()))
    staged.created = created->get<double>();
  return staged;
}

void cancel_pending_import(const fs::path& data_dir) {
  fs::remove_all(data_dir / STAGING_FOLDER);
}

namespace {

struct Journal {
  std::string kept;   // the kept folder's name, in the data folder
  std::string state;  // "applying", "applied" or "rolling-back"
};

std::optional<Journal> read_journal(const fs::path& data_dir) {
  const auto text = util::try_read_file(data_dir / APPLY_JOURNAL, 1 << 16);
  if (!text) return std::nullopt;
  const auto value = parse_object(*text);
  if (!value) return std::nullopt;
  const auto kept = value->find("kept");
  const auto state = value->find("state");
  if (kept == value->end() || !kept->is_string() || state == value->end() || !state->is_string())
    return std::nullopt;
  Journal journal{kept->get<std::string>(), state->get<std::string>()};
  // Only a folder of ours directly in the data folder.
  if (journal.kept.rfind(KEPT_PREFIX, 0) != 0 ||
      journal.kept.find_first_of("/\\") != std::string::npos)
    return std::nullopt;
  return journal;
}

void write_journal(const fs::path& data_dir, const Journal& journal) {
  util::write_file_atomically(data_dir / APPLY_JOURNAL,
                              Json{{"kept", journal.kept}, {"state", journal.state}}.dump());
}

bool present(const fs::path& path) {
  std::error_code error;
  return fs::exists(path, error);
}

bool is_file(const fs::path& path) {
  std::error_code error;
  return fs::is_regular_file(path, error);
}

void move_file(const fs::path& from, const fs::path& to, const std::function<void()>& after_move) {
  fs::rename(from, to);
  if (after_move) after_move();
}

fs::path with_suffix(fs::path file, const char* suffix) {
  file += suffix;
  return file;
}

// A new kept folder for the current local time.
fs::path new_kept_folder(const fs::path& data_dir) {
  const std::string base =
      KEPT_PREFIX + util::format_local_time(util::epoch_now(), "%Y%m%d-%H%M%S");
  fs::path kept = data_dir / base;
  for (int n = 2; present(kept); ++n) kept = data_dir / (base + "-" + std::to_string(n));
  fs::create_directories(kept);
  return kept;
}

// The staged settings with this computer's own values of LOCAL_SETTINGS (taken from `previous`,
// the settings being replaced; left out when there were none). Writing it again gives the same.
void keep_local_settings(const fs::path& staged, const fs::path& previous) {
  std::optional<OrderedJson> settings;
  if (const auto text = util::try_read_file(staged)) settings = util::read_ordered_json(*text);
  if (!settings || !settings->is_object()) settings = OrderedJson::object();
  std::optional<Json> old;
  if (const auto text = util::try_read_file(previous)) old = parse_object(*text);
  for (const char* key : LOCAL_SETTINGS) {
    if (old && old->contains(key))
      (*settings)[key] = (*old)[key];
    else
      settings->erase(key);
  }
  util::write_file_atomically(staged, settings->dump(2));
}

// Sets the current library aside into `kept`, once no other process has it open. False when that
// did not happen within `wait`. `before_first_move` runs once the library is ours, before it moves.
bool set_library_aside(const fs::path& data_dir, const fs::path& kept,
                       std::chrono::milliseconds wait,
                       const std::function<void()>& before_first_move,
                       const std::function<void()>& after_move) {
  const fs::path library = library_file(data_dir);
  const auto deadline = std::chrono::steady_clock::now() + wait;
  bool started = false;
  for (;;) {
    auto alone = platform::FileLock::try_lock(library, platform::FileLock::Mode::exclusive);
    if (alone) {
      if (!started) before_first_move();
      started = true;
      std::error_code error;
      // The lock created an empty file when there was none: it is not worth keeping.
      if (fs::file_size(library, error) == 0 && !error) {
        fs::remove(library);
        return true;
      }
      std::error_code moved;
      fs::rename(library, kept / "library.db", moved);
      if (!moved) {
        if (after_move) after_move();
        return true;
      }
      // On some systems a file in use cannot be moved: wait as well.
    }
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
  }
}

// The moves of an apply, each done only when it is still to be done, so that a second run after an
// interruption finishes the first. `fresh`: no journal exists yet; it is written once the library
// is ours, and without it nothing is left behind when the wait gives up.
bool run_apply(const fs::path& data_dir, const fs::path& kept, bool fresh,
               std::chrono::milliseconds wait, const std::function<void()>& after_move) {
  const fs::path staging = data_dir / STAGING_FOLDER;
  const fs::path library = library_file(data_dir);
  const fs::path config = data_dir / "config.json";
  // 1. The current library (the staged one not in place yet means the one there is the old one),
  // then its journal files, which must not be laid over the restored one.
  if (is_file(staging / "library.db")) {
    if (!present(kept / "library.db") && present(library)) {
      std::function<void()> journal = [] {};
      if (fresh) journal = [&] { write_journal(data_dir, {kept.filename().string(), "applying"}); };
      if (!set_library_aside(data_dir, kept, wait, journal, after_move)) {
        if (fresh) {
          remove_quietly(data_dir / APPLY_JOURNAL);
          remove_quietly(kept);
        }
        return false;
      }
    } else if (fresh) {
      write_journal(data_dir, {kept.filename().string(), "applying"});
    }
    for (const char* companion : COMPANIONS)
      if (present(with_suffix(library, companion)))
        move_file(with_suffix(library, companion), with_suffix(kept / "library.db", companion),
                  after_move);
  }
  // 2. The current settings, whose own values of this computer the restored ones take.
  if (is_file(staging / "config.json")) {
    if (present(config) && !present(kept / "config.json"))
      move_file(config, kept / "config.json", after_move);
    keep_local_settings(staging / "config.json", kept / "config.json");
  }
  // 3. The restored files.
  if (is_file(staging / "library.db")) move_file(staging / "library.db", library, after_move);
  if (is_file(staging / "config.json")) move_file(staging / "config.json", config, after_move);
  fs::create_directories(data_dir / "covers");
  for (const auto& cover : cover_files(staging / "covers"))
    move_file(cover, data_dir / "covers" / cover.filename(), after_move);
  util::sync_folder(data_dir);
  remove_quietly(staging);
  write_journal(data_dir, {kept.filename().string(), "applied"});
  return true;
}

// The moves of a roll-back, each done only when it is still to be done.
void run_roll_back(const fs::path& data_dir, const Journal& journal,
                   const std::function<void()>& after_move) {
  const fs::path kept = data_dir / journal.kept;
  const fs::path refused = kept / REFUSED_FOLDER;
  fs::create_directories(refused);
  const fs::path library = library_file(data_dir);
  if (present(kept / "library.db")) {
    for (const char* companion : COMPANIONS)
      if (present(with_suffix(library, companion)))
        move_file(with_suffix(library, companion), with_suffix(refused / "library.db", companion),
                  after_move);
    if (present(library)) move_file(library, refused / "library.db", after_move);
    move_file(kept / "library.db", library, after_move);
  } else if (present(library) && !present(refused / "library.db")) {
    move_file(library, refused / "library.db", after_move);
  }
  for (const char* companion : COMPANIONS)
    if (present(with_suffix(kept / "library.db", companion)))
      move_file(with_suffix(kept / "library.db", companion), with_suffix(library, companion),
                after_move);
  const fs::path config = data_dir / "config.json";
  if (present(kept / "config.json")) {
    if (present(config)) move_file(config, refused / "config.json", after_move);
    move_file(kept / "config.json", config, after_move);
  } else if (present(config) && !present(refused / "config.json")) {
    move_file(config, refused / "config.json", after_move);
  }
  util::sync_folder(data_dir);
  fs::remove(data_dir / APPLY_JOURNAL);
}

}  // namespace

bool apply_pending_import(const fs::path& data_dir, std::chrono::milliseconds wait,
                          const std::function<void()>& after_move) {
  const fs::path staging = data_dir / STAGING_FOLDER;
  // A staging cut short by the end of its process.
  remove_quietly(util::part_path(staging));
  const auto journal = read_journal(data_dir);
  if (journal && journal->state == "rolling-back") {
    run_roll_back(data_dir, *journal, after_move);
    return false;
  }
  if (journal && journal->state == "applying")
    return run_apply(data_dir, data_dir / journal->kept, false, wait, after_move);
  if (!is_file(staging / "library.db")) return false;
  return run_apply(data_dir, new_kept_folder(data_dir), true, wait, after_move);
}

bool restore_unconfirmed(const fs::path& data_dir) {
  const auto journal = read_journal(data_dir);
  return journal && journal->state == "applied";
}

void confirm_restore(const fs::path& data_dir) {
  fs::remove(data_dir / APPLY_JOURNAL);
}

void roll_back_import(const fs::path& data_dir, const std::function<void()>& after_move) {
  auto journal = read_journal(data_dir);
  if (!journal) return;
  journal->state = "rolling-back";
  write_journal(data_dir, *journal);
  run_roll_back(data_dir, *journal, after_move);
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
  const auto too_large = [] {
    return BackupError(tr("Fichier d'écoutes trop volumineux (plus de {max} Mo).",
                          {{"max", MAX_PLAYS_FILE >> 20}}));
  };
  std::error_code error;
  const auto size = fs::file_size(src, error);
  if (error) throw refuse();
  if (size > MAX_PLAYS_FILE) throw too_large();
  std::optional<Json> document;
  try {
    document = parse_object(util::read_file(src, MAX_PLAYS_FILE));
  } catch (const util::FileTooLarge&) {
    throw too_large();  // grown since its size was looked at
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
