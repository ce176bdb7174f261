// The functions behind the window's file dialogs (backup and restore, plays, the debug log,
// playlist files) and the restart that applies a staged restore.

#include "bridge/api.hpp"
#include "bridge/areas.hpp"
#include "bridge/explorer.hpp"
#include "library/backup.hpp"
#include "util/file.hpp"
#include "util/language.hpp"
#include "util/log.hpp"
#include "util/time.hpp"

#include <string_view>

namespace corvane::bridge {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

// Local time fills the format when the dialog is about to open: at 09:05, "%H%M" gives "0905".
std::string default_name(const char* format) {
  return util::format_local_time(util::epoch_now(), format);
}

// The chosen file of an open dialog over `label` and all files, or nothing when cancelled.
std::optional<fs::path> open_file(Api& api, std::string_view label) {
  // Throws when no window is attached; the table's wrapper turns that into the error record the
  // page receives. Only the first chosen path is used.
  const auto chosen = api.window()->open_dialog(false, {tr(label), tr("Tous les fichiers (*.*)")});
  if (chosen.empty()) return std::nullopt;
  return chosen.front();
}

std::optional<fs::path> save_file(Api& api, const std::string& name, std::string_view label) {
  return api.window()->save_dialog(name, tr(label));
}

// The folder holding the settings file. Export, staging and cancelling all go through here, so a
// staged restore is looked for where it was put.
fs::path data_folder(Api& api) {
  return api.config().path().parent_path();
}

// A null member tells the page that the user closed the dialog, as distinct from an error record.
// The name must be one that the function's successful answer also carries, hence "id" for
// import_playlist.
json cancelled(const char* member = "path") {
  return json{{member, nullptr}};
}

}  // namespace

std::string playlist_file_name(std::string_view name) {
  std::string kept;
  for (const char c : name) {
    if (std::string_view("\\/:*?\"<>|").find(c) == std::string_view::npos) kept += c;
  }
  const char* blanks = " \t\r\n\f\v";
  const auto first = kept.find_first_not_of(blanks);
  // The last non-blank is searched for only once a first one exists, so the length is at least 1.
  kept = first == std::string::npos ? std::string()
                                    : kept.substr(first, kept.find_last_not_of(blanks) - first + 1);
  return (kept.empty() ? std::string("playlist") : kept) + ".m3u8";
}

// The handlers keep a reference to the bridge, which owns the table they are stored in. Those with
// a dialog hold their calling thread until the user answers, and return before writing or
// importing anything when it is cancelled.
void register_backup(FunctionTable& table, Api& api) {
  table.add("export_backup", {}, [&api](const Args&) {
    const auto dest = save_file(api, default_name("Corvane-sauvegarde-%Y-%m-%d.zip"),
                                "Sauvegarde Corvane (*.zip)");
    if (!dest) return cancelled();
    const auto written = library::export_backup(data_folder(api), api.library(), *dest);
    return json{
        {"path", written.path.string()}, {"covers", written.covers}, {"size", written.size}};
  });

  table.add("import_backup", {}, [&api](const Args&) {
    const auto src = open_file(api, "Sauvegarde Corvane (*.zip)");
    if (!src) return cancelled();
    // Only stages the restore: the current data stays in use until a restart, and cancel_import
    // can still drop it.
    const auto staged = library::stage_import(*src, data_folder(api));
    return json{{"folders", staged.folders},
                {"covers", staged.covers},
                {"created", staged.created ? json(*staged.created) : json(nullptr)},
                {"dropped", staged.dropped},
                {"replaces", staged.replaces},
                {"path", src->string()}};
  });

  table.add("cancel_import", {}, [&api](const Args&) {
    library::cancel_pending_import(data_folder(api));
    return json::object();
  });

  table.add("export_plays", {}, [&api](const Args&) {
    const auto dest =
        save_file(api, default_name("Corvane-ecoutes-%Y-%m-%d.json"), "Écoutes Corvane (*.json)");
    if (!dest) return cancelled();
    const auto count = library::export_plays(api.library().all_plays(), *dest);
    return json{{"path", dest->string()}, {"count", count}};
  });

  table.add("import_plays", {}, [&api](const Args&) {
    const auto src = open_file(api, "Écoutes Corvane (*.json)");
    if (!src) return cancelled();
    // Plays count for files of this computer's music folders only, as the library holds them: a
    // file made elsewhere may name any path.
    const auto roots = music_roots(api.config().get("music_folders"));
    // Only the rows kept here reach the library. The answer's "read" is their number and not the
    // file's total: 10 rows with 3 outside the music folders give read 7 and outside 3.
    std::vector<library::PlayRow> rows;
    std::size_t outside = 0;
    for (auto& row : library::read_plays(*src)) {
      if (root_of(roots, row.path))
        rows.push_back(std::move(row));
      else
        ++outside;
    }
    const auto updated = api.library().merge_plays(rows);
    return json{
        {"path", src->string()}, {"read", rows.size()}, {"outside", outside}, {"updated", updated}};
  });

  table.add("restart", {}, [&api](const Args&) {
    // Returns without waiting for the window to close, so the empty record can still reach the
    // page.
    api.request_restart();
    return json::object();
  });

  table.add("export_debug_log", {}, [&api](const Args&) {
    const auto dest =
        save_file(api, default_name("Corvane-debug-%Y-%m-%d-%H%M.log"), "Journal (*.log)");
    if (!dest) return cancelled();
    // The log is read after the dialog, so lines written while it was open are included.
    util::write_file_atomically(*dest, log().read_all());
    return json{{"path", dest->string()}};
  });

  table.add("export_playlist", {arg("playlist_id")}, [&api](const Args& a) {
    const auto id = a.id("playlist_id");
    // Looked up before the dialog, so an unknown id is answered without asking for a file. The
    // record found here serves only for the suggested name; saving goes by id.
    const auto playlist = api.library().playlist(id);
    if (!playlist) return error_record(tr("Playlist introuvable"));
    const auto dest =
        save_file(api, playlist_file_name(playlist->name), "Playlist M3U (*.m3u8;*.m3u)");
    if (!dest) return cancelled();
    api.library().save_m3u(id, *dest, api.file_tracks());
    return json{{"path", dest->string()}};
  });

  table.add("import_playlist", {}, [&api](const Args&) {
    const auto src = open_file(api, "Playlist M3U (*.m3u8;*.m3u)");
    if (!src) return cancelled("id");
    const auto imported = api.library().import_m3u(*src);
    return json{
        {"id", imported.playlist_id}, {"found", imported.added}, {"missing", imported.not_found}};
  });
}

}  // namespace corvane::bridge
