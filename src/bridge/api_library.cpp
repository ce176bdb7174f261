// Start-up data, status polling, scanning and the browsing views: albums, artists, tracks,
// search, facets and formats.

#include "bridge/api.hpp"
#include "bridge/areas.hpp"
#include "covers/cover_service.hpp"
#include "library/scope.hpp"
#include "util/json_text.hpp"
#include "util/language.hpp"
#include "util/text.hpp"
#include "util/version.hpp"

#include <algorithm>
#include <string_view>

namespace corvane::bridge {
namespace {

using nlohmann::json;

json cover_progress(covers::CoverService* covers) {
  const covers::CoverProgress p = covers ? covers->progress() : covers::CoverProgress{};
  json out{{"running", p.running}, {"phase", p.phase}, {"checked", p.checked}, {"total", p.total},
           {"queued", p.queued},   {"done", p.done},   {"found", p.found}};
  if (p.offline) out["offline"] = true;
  return out;
}

// A decorated track record takes about 570 bytes: one reservation instead of doubling copies.
constexpr std::size_t kTrackRecordBytes = 640;
// Tracks of a `tracks_page` window unless the caller asks otherwise.
constexpr std::int64_t TRACKS_PAGE_LIMIT = 200;
// Albums of an `albums_page` window unless the caller asks otherwise.
constexpr std::int64_t ALBUMS_PAGE_LIMIT = 200;

// Items of each search group; `search_group` pages by at most MAX_SEARCH_GROUP_LIMIT.
constexpr std::int64_t SEARCH_LIMIT = 50;
constexpr std::int64_t MAX_SEARCH_GROUP_LIMIT = 500;

json more_json(const library::SearchMore& more) {
  return json{{"tracks", more.tracks}, {"albums", more.albums}, {"artists", more.artists}};
}

// A text argument that picks among names; anything else gives `fallback`.
std::string choice(const json& value, std::string_view fallback) {
  return value.is_string() ? value.get<std::string>() : std::string(fallback);
}

}  // namespace

void register_library_views(FunctionTable& table, Api& api) {
  table.add("init", {}, [&api](const Args&) {
    library::Library& library = api.library();
    json out = json::object();
    out["settings"] = api.config().all();
    out["stats"] = stats_json(library.stats());
    out["scan"] = scan_status_json(library.scan_status());
    out["tools"] = api.tools().tools_status(false);
    out["lang"] = current_language();
    out["version"] = VERSION;
    out["junk"] = library.junk_count();
    out["dups"] = library.dup_count();
    out["favorites"] = library.favorite_keys().size();
    out["functions"] = api.function_names();  // a phone's answer lists the phone's own
    return out;
  });

  table.add("status", {}, [&api](const Args&) {
    json out = json::object();
    out["scan"] = scan_status_json(api.library().scan_status());
    out["stats"] = stats_json(api.library().stats());
    out["covers"] = cover_progress(api.covers());
    out["ui"] = api.ui_stamp();
    return out;
  });

  table.add("scan", {}, [&api](const Args&) {
    const bool started =
        api.library().start_scan(api.config().texts("music_folders"), api.sid_length());
    return json{{"started", started}};
  });

  table.add("albums", {arg("order", "title"), arg("limit", nullptr), arg("scope", "all")},
            [&api](const Args& a) {
              const std::int64_t limit = a["limit"].is_null() ? 0 : a.id("limit");
              const auto albums = api.library().albums(choice(a["order"], "title"), limit,
                                                       library::parse_scope(a["scope"]));
              return api.decorator().albums(albums);
            });

  // A window of the same list with the list's length, {"total", "albums"}: the grid shows its
  // first screen from a small window and fills the rest in windows small enough to read between
  // two frames.
  table.add("albums_page",
            {arg("order", "title"), arg("offset", 0), arg("limit", ALBUMS_PAGE_LIMIT),
             arg("scope", "all")},
            [&api](const Args& a) {
              const std::int64_t offset = a.id("offset");
              if (offset < 0) return error_record(tr("Position invalide dans la liste"));
              const auto page = api.library().albums_page(choice(a["order"], "title"),
                                                          library::parse_scope(a["scope"]), offset,
                                                          a.id("limit"));
              return json{{"total", page.total}, {"albums", api.decorator().albums(page.albums)}};
            });

  table.add("album", {arg("album_id")}, [&api](const Args& a) {
    const auto view = api.library().album(a.id("album_id"));
    if (!view) return error_record(tr("Album introuvable"));
    Decorator decorator = api.decorator();
    json out = decorator.album(view->album);
    out["tracks"] = decorator.tracks(view->tracks);
    return out;
  });

  table.add("artists", {arg("scope", "all")}, [&api](const Args& a) {
    return api.decorator().artists(api.library().artists(library::parse_scope(a["scope"])));
  });

  table.add("artist", {arg("name"), arg("scope", "all")}, [&api](const Args& a) {
    const auto view = api.library().artist(a.text("name"), library::parse_scope(a["scope"]));
    Decorator decorator = api.decorator();
    json out = json::object();
    out["name"] = view.name;
    out["albums"] = decorator.albums(view.albums);
    out["tracks"] = decorator.tracks(view.tracks);
    out["cover"] = view.albums.empty() ? json(nullptr) : out["albums"][0]["cover"];
    out["has_cover"] = !view.albums.empty() && out["albums"][0]["has_cover"].get<bool>();
    return out;
  });

  // The whole library may be asked for: written as text, never held as a tree.
  table.add_text("tracks", {arg("scope", "all")}, [&api](const Args& a) {
    const auto tracks = api.library().all_tracks(library::parse_scope(a["scope"]));
    std::string out;
    out.reserve(tracks.size() * kTrackRecordBytes);
    api.decorator().tracks_text(tracks, out);
    return out;
  });

  // A window of the same list with the list's length, {"total", "tracks"}: the page shows its
  // first screen from a small window and fills the rest in large ones.
  table.add_text(
      "tracks_page", {arg("scope", "all"), arg("offset", 0), arg("limit", TRACKS_PAGE_LIMIT)},
      [&api](const Args& a) {
        const std::int64_t offset = a.id("offset");
        if (offset < 0) return util::json_text(error_record(tr("Position invalide dans la liste")));
        const auto page =
            api.library().tracks_page(library::parse_scope(a["scope"]), offset, a.id("limit"));
        std::string out = "{\"total\":" + std::to_string(page.total) + ",\"tracks\":";
        out.reserve(out.size() + page.tracks.size() * kTrackRecordBytes + 1);
        api.decorator().tracks_text(page.tracks, out);
        return out + '}';
      });

  table.add("search", {arg("text"), arg("scope", "all")}, [&api](const Args& a) {
    const auto text = a.optional_text("text");
    json out{{"tracks", json::array()},
             {"albums", json::array()},
             {"artists", json::array()},
             {"more", more_json({})}};
    // The interface searches as the user types: a blank text never reaches the database.
    if (!text || util::is_blank(*text)) return out;
    const auto found = api.library().search(*text, SEARCH_LIMIT, library::parse_scope(a["scope"]));
    Decorator decorator = api.decorator();
    out["tracks"] = decorator.tracks(found.tracks);
    out["albums"] = decorator.albums(found.albums);
    out["artists"] = decorator.artists(found.artists);
    out["more"] = more_json(found.more);
    return out;
  });

  // One group of the search from an offset: the "show all" of a group that `search` cut.
  table.add(
      "search_group",
      {arg("text"), arg("group"), arg("offset", 0), arg("limit", SEARCH_LIMIT),
       arg("scope", "all")},
      [&api](const Args& a) {
        const auto text = a.optional_text("text");
        const json& name = a["group"];
        const auto group =
            name.is_string() ? library::search_group_named(name.get<std::string>()) : std::nullopt;
        if (!group)
          return json{
              {"error", tr("Groupe de recherche inconnu : {group}",
                           {{"group", name.is_string() ? name.get<std::string>() : name.dump()}})}};
        const std::int64_t offset = a.id("offset");
        if (offset < 0) return json{{"error", tr("Position de recherche invalide")}};
        const std::int64_t limit =
            std::clamp<std::int64_t>(a.id("limit"), 1, MAX_SEARCH_GROUP_LIMIT);
        json out{{"items", json::array()}, {"more", false}};
        if (!text || util::is_blank(*text)) return out;
        const auto found = api.library().search_group(*text, *group, offset, limit,
                                                      library::parse_scope(a["scope"]));
        Decorator decorator = api.decorator();
        switch (*group) {
          case library::SearchGroup::tracks:
            out["items"] = decorator.tracks(found.tracks);
            out["more"] = found.more.tracks;
            break;
          case library::SearchGroup::albums:
            out["items"] = decorator.albums(found.albums);
            out["more"] = found.more.albums;
            break;
          case library::SearchGroup::artists:
            out["items"] = decorator.artists(found.artists);
            out["more"] = found.more.artists;
            break;
        }
        return out;
      });

  table.add("facets", {arg("scope", "all")}, [&api](const Args& a) {
    const auto facets = api.library().facets(library::parse_scope(a["scope"]));
    json genres = json::array();
    for (const auto& g : facets.genres)
      genres.push_back({{"value", g.value}, {"label", g.label}, {"count", g.count}});
    json years = json::array();
    for (const auto& y : facets.years) years.push_back({{"value", y.value}, {"count", y.count}});
    return json{{"genres", std::move(genres)}, {"years", std::move(years)}};
  });

  table.add("codecs", {arg("group", "retro")}, [&api](const Args& a) {
    json out = json::array();
    for (const auto& c : api.library().codecs(choice(a["group"], "retro")))
      out.push_back({{"codec", c.codec}, {"kind", c.kind}, {"count", c.count}});
    return out;
  });

  table.add("subsongs", {arg("track_id")}, [&api](const Args& a) {
    return api.decorator().tracks(api.library().subsongs_of(a.id("track_id")));
  });

  table.add_text("tools", {},
                 [&api](const Args&) { return util::json_text(api.tools().tools_status(true)); });
}

}  // namespace corvane::bridge
