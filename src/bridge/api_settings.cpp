// Settings that the interface stores and the interface language.

#include "bridge/api.hpp"
#include "bridge/areas.hpp"
#include "util/language.hpp"

namespace corvane::bridge {
namespace {

using nlohmann::json;

}  // namespace

void register_settings(FunctionTable& table, Api& api) {
  table.add("set_volume", {arg("volume")}, [&api](const Args& a) {
    api.config().set("volume", a.number("volume"));
    return json::object();
  });

  table.add("set_language", {arg("setting")}, [&api](const Args& a) {
    const json& value = a["setting"];
    std::string setting = "auto";
    if (value == "fr" || value == "en") setting = value.get<std::string>();
    api.config().set("language", setting);
    return json{{"lang", set_language(setting)}};
  });
}

}  // namespace corvane::bridge
