// The video window of the elite mode: opening it with the Sonos group that is to receive its
// sound, and choosing where that sound goes.

#include "bridge/api.hpp"
#include "bridge/areas.hpp"
#include "util/language.hpp"
#include "video/youtube.hpp"

namespace corvane::bridge {
namespace {

using nlohmann::json;

// The group's uid when the page gave a text; the computer (empty) for anything else.
std::string output_uid(const Args& a) {
  return a["uid"].is_string() ? a.text("uid") : std::string();
}

}  // namespace

void register_video(FunctionTable& table, Api& api) {
  table.add("youtube_open", {arg("uid", nullptr)}, [&api](const Args& a) {
    if (!api.config().flag("elite")) return error_record(tr("Le mode elite n'est pas activé."));
    video::YouTube* youtube = api.video();
    if (youtube == nullptr) return error_record(tr("YouTube n'est pas disponible."));
    youtube->open(output_uid(a));
    return json::object();
  });

  table.add("youtube_set_output", {arg("uid", nullptr)}, [&api](const Args& a) {
    const std::string uid = output_uid(a);
    if (video::YouTube* youtube = api.video()) youtube->set_output(uid);
    return json::object();
  });
}

}  // namespace corvane::bridge
