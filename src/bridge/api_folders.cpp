// The music folders, as the settings page manages them.

#include "bridge/api.hpp"
#include "bridge/areas.hpp"

#include <algorithm>
#include <mutex>

namespace corvane::bridge {
namespace {

using nlohmann::json;

std::string trim(const std::string& text) {
  const char* blanks = " \t\r\n\f\v";
  const auto first = text.find_first_not_of(blanks);
  if (first == std::string::npos) return {};
  return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

json folder_list(const Config& config) {
  json folders = config.get("music_folders");
  return folders.is_array() ? folders : json::array();
}

}  // namespace

void register_folders(FunctionTable& table, Api& api) {
  table.add("choose_folder", {}, [&api](const Args&) {
    const auto folder = api.window().folder_dialog();
    return json{{"folder", folder ? json(folder->string()) : json(nullptr)}};
  });

  // Read, change and save under one lock, so that two calls at once never lose a change.
  table.add("add_folder", {arg("folder")}, [&api](const Args& a) {
    const std::string folder = trim(a.text("folder"));
    std::lock_guard lock(api.settings_mutex());
    json folders = folder_list(api.config());
    if (!folder.empty() &&
        std::find(folders.begin(), folders.end(), json(folder)) == folders.end()) {
      folders.push_back(folder);
      api.config().set("music_folders", folders);
    }
    return json{{"folders", std::move(folders)}};
  });

  table.add("remove_folder", {arg("folder")}, [&api](const Args& a) {
    const json folder = a.text("folder");
    std::lock_guard lock(api.settings_mutex());
    json folders = folder_list(api.config());
    json kept = json::array();
    for (const auto& f : folders)
      if (f != folder) kept.push_back(f);
    if (kept.size() != folders.size()) api.config().set("music_folders", kept);
    return json{{"folders", std::move(kept)}};
  });
}

}  // namespace corvane::bridge
