#pragma once
// The bridge functions that a paired phone or tablet may call. Everything else (scans, settings,
// folders, backups, restarts, windows, the remote switches themselves) stays on the computer.

#include <array>
#include <string_view>

namespace corvane::remote {

inline constexpr std::array<std::string_view, 52> REMOTE_METHODS{
    // library views, favorites, plays and playlists
    "init", "status", "albums", "album", "artists", "artist", "tracks", "search", "facets",
    "codecs", "subsongs", "played", "toggle_favorite", "favorites", "most_played", "history",
    "browse", "folder_tracks", "file_track_ids", "playlists", "playlist", "create_playlist",
    "rename_playlist", "delete_playlist", "add_to_playlist", "set_playlist_order",
    // information sheet and lyrics
    "file_info", "legacy_details", "lyrics",
    // playback on speakers
    "prepare", "sonos_discover", "sonos_players", "sonos_set_group", "sonos_volumes",
    "sonos_set_member_volume", "sonos_eq", "sonos_set_eq", "sonos_play", "sonos_command",
    "sonos_state", "sonos_release", "outputs_discover", "output_play", "output_command",
    "output_state", "output_players", "output_set_group", "output_volumes",
    "output_set_member_volume", "output_release",
    // one search group paged ("show all")
    "search_group",
    // the page's own log lines
    "log_event"};

// Whether `name` is one of REMOTE_METHODS (exactly, case included).
constexpr bool is_remote_method(std::string_view name) {
  for (const auto method : REMOTE_METHODS) {
    if (method == name) return true;
  }
  return false;
}

}  // namespace corvane::remote
