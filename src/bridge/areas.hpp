#pragma once
// The files that register the bridge's functions, one per area. Each defines
// `void register_<area>(FunctionTable& table, Api& api)`, which adds its functions to the table
// (bodies capture `api` by reference). A new area is a new file plus one entry in this list.

namespace corvane::bridge {

class Api;
class FunctionTable;

#define CORVANE_BRIDGE_AREAS(X) \
  X(library_views)              \
  X(user_lists)                 \
  X(playlists)                  \
  X(explorer)                   \
  X(folders)                    \
  X(settings)                   \
  X(backup)                     \
  X(remote)                     \
  X(prepare)                    \
  X(sonos)                      \
  X(outputs)                    \
  X(info)                       \
  X(now_playing)                \
  X(video)

#define CORVANE_BRIDGE_DECLARE_AREA(area) void register_##area(FunctionTable& table, Api& api);
CORVANE_BRIDGE_AREAS(CORVANE_BRIDGE_DECLARE_AREA)
#undef CORVANE_BRIDGE_DECLARE_AREA

}  // namespace corvane::bridge
