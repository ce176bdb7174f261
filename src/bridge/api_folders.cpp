// The music folders, as the settings page manages them.

#include "bridge/api.hpp"
#include "bridge/areas.hpp"

#include <algorithm>

#include "util/text.hpp"

namespace corvane::bridge {
namespace {

using nlohmann::json;

}  // namespace

void register_folders(FunctionTable& table, Api& api) {
  table.add("choose_folder", {}, [&api](const Args&) {
    const auto folder = api.window()->folder_dialog();
    return json{{"folder", folder ? json(folder->string()) : json(nullptr)}};
  });

  // Read, change and save in one settings update, so that two calls at once never lose a change.
  // A stored value that is not a list counts as an empty list.
  table.add("add_folder", {arg("folder")}, [&api](const Args& a) {
    const std::string folder(util::trim(a.text("folder")));
    json folders = api.config().update("music_folders", [&](nlohmann::ordered_json& value) {
      if (!value.is_array()) value = nlohmann::ordered_json::array();
      if (folder.empty() || std::find(value.begin(), value.end(), folder) != value.end())
        return false;
      value.push_back(folder);
      return true;
    });
    return json{{"folders", folders.is_array() ? std::move(folders) : json::array()}};
  });

  table.add("remove_folder", {arg("folder")}, [&api](const Args& a) {
    const std::string folder = a.text("folder");
    json folders = api.config().update("music_folders", [&](nlohmann::ordered_json& value) {
      if (!value.is_array()) value = nlohmann::ordered_json::array();
      const auto before = value.size();
      value.erase(std::remove(value.begin(), value.end(), folder), value.end());
      return value.size() != before;
    });
    return json{{"folders", folders.is_array() ? std::move(folders) : json::array()}};
  });
}

}  // namespace corvane::bridge
