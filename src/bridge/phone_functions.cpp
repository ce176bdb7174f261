#include "bridge/phone_functions.hpp"

#include <string_view>

namespace corvane::bridge {

void mark_phone_functions(FunctionTable& table) {
  using platform::PhoneAccess;
  // Answers that hold a large part of the library.
  for (const std::string_view name :
       {"init", "albums", "album", "artists", "artist", "tracks", "search", "favorites",
        "most_played", "history", "playlist", "folder_tracks", "search_group", "tracks_page",
        "albums_page"})
    table.mark_phone(name, PhoneAccess::heavy);
  for (const std::string_view name :
       {// library views, favorites, plays and playlists
        "status", "facets", "codecs", "subsongs", "played", "toggle_favorite", "browse",
        "file_track_ids", "playlists", "create_playlist", "rename_playlist", "delete_playlist",
        "add_to_playlist", "set_playlist_order",
        // information sheet and lyrics
        "file_info", "legacy_details", "lyrics",
        // playback on speakers
        "prepare", "sonos_discover", "sonos_players", "sonos_set_group", "sonos_volumes",
        "sonos_set_member_volume", "sonos_eq", "sonos_set_eq", "sonos_play", "sonos_command",
        "sonos_state", "sonos_release", "outputs_discover", "output_play", "output_command",
        "output_state", "output_players", "output_set_group", "output_volumes",
        "output_set_member_volume", "output_release",
        // the page's own log lines
        "log_event"})
    table.mark_phone(name, PhoneAccess::light);
}

}  // namespace corvane::bridge
