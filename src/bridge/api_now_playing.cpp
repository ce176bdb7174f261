// What the window's page plays, for the desktop's media controls (`now_playing`). Phones do not
// call it: it is not in their list.

#include "bridge/api.hpp"
#include "bridge/areas.hpp"
#include "util/language.hpp"
#include "util/text.hpp"
#include "util/utf8.hpp"

#include <algorithm>
#include <cmath>
#include <string_view>

namespace corvane::bridge {
namespace {

using nlohmann::json;

// Texts are cut like stored tag texts.
constexpr std::size_t kMaxText = 1024;
// A day in milliseconds times a thousand: far beyond any track, well inside 64 bits once turned
// into microseconds.
constexpr double kMaxMilliseconds = 86400000.0 * 1000;

std::string text_member(const json& state, const char* name) {
  const auto it = state.find(name);
  if (it == state.end() || !it->is_string()) return {};
  return util::first_characters(util::valid_utf8(it->get<std::string>()), kMaxText);
}

bool flag_member(const json& state, const char* name) {
  const auto it = state.find(name);
  return it != state.end() && it->is_boolean() && it->get<bool>();
}

std::int64_t milliseconds_member(const json& state, const char* name) {
  const auto it = state.find(name);
  if (it == state.end() || !it->is_number()) return 0;
  const double value = it->get<double>();
  if (!std::isfinite(value)) return 0;
  return static_cast<std::int64_t>(std::clamp(value, 0.0, kMaxMilliseconds));
}

// The cover as an absolute URL of the program's own media server: a page-relative address
// ("/m/…") is completed with it; anything else (another host, another scheme) is left out, so
// the desktop only ever fetches from the program.
std::optional<std::string> cover_member(const json& state, const std::string& base) {
  const auto it = state.find("cover");
  if (it == state.end() || !it->is_string()) return std::nullopt;
  const std::string cover = it->get<std::string>();
  if (cover.size() > kMaxText) return std::nullopt;
  if (std::any_of(cover.begin(), cover.end(),
                  [](char c) { return static_cast<unsigned char>(c) <= 0x20 || c == 0x7f; }))
    return std::nullopt;
  if (cover.starts_with(base + "/")) return cover;
  if (cover.starts_with("/") && !cover.starts_with("//")) return base + cover;
  return std::nullopt;
}

}  // namespace

platform::NowPlaying now_playing_state(const json& state, const std::string& media_base) {
  platform::NowPlaying out;
  if (state.is_null()) return out;
  if (!state.is_object()) throw ArgumentError(tr("now_playing : state doit être un objet ou null"));
  out.active = true;
  out.title = text_member(state, "title");
  out.artist = text_member(state, "artist");
  out.album = text_member(state, "album");
  out.art_url = cover_member(state, media_base);
  out.playing = flag_member(state, "playing");
  out.position_ms = milliseconds_member(state, "position_ms");
  out.duration_ms = milliseconds_member(state, "duration_ms");
  out.can_next = flag_member(state, "can_next");
  out.can_previous = flag_member(state, "can_previous");
  out.can_seek = flag_member(state, "can_seek");
  return out;
}

void Api::set_now_playing_sink(std::function<void(const platform::NowPlaying&)> sink) {
  std::lock_guard lock(now_playing_mutex_);
  now_playing_sink_ = std::move(sink);
}

void Api::now_playing(const platform::NowPlaying& state) {
  std::lock_guard lock(now_playing_mutex_);
  if (now_playing_sink_) now_playing_sink_(state);
}

void register_now_playing(FunctionTable& table, Api& api) {
  table.add("now_playing", {arg("state", nullptr)}, [&api](const Args& a) {
    api.now_playing(now_playing_state(a["state"], api.media().base_url()));
    return json::object();
  });
}

}  // namespace corvane::bridge
