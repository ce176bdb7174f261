// The track information sheet, the retro details of the lyrics panel, and lyrics.

#include "bridge/api.hpp"
#include "bridge/areas.hpp"
#include "bridge/explorer.hpp"
#include "covers/lyrics.hpp"
#include "retro/info_sheet.hpp"
#include "util/language.hpp"

namespace corvane::bridge {
namespace {

using nlohmann::json;

// Answers the page's questions about one track, found by its id at the start of each call. The
// file sheet and the retro details both pass the library record through the same field-by-field
// copy, then turn label and value rows into JSON. Lyrics take the library record directly,
// together with the online setting and a path test built from the music folders. An unknown id
// gives an error record, empty details or found set to false, depending on the function.
retro::SheetTrack sheet_track(const library::Track& track) {
  retro::SheetTrack out;
  out.path = track.path;
  out.subsong = track.subsong;
  out.sub_offset = track.sub_offset;
  out.title = track.title;
  out.artist = track.artist;
  out.album = track.album;
  out.year = track.year;
  out.genre = track.genre;
  out.codec = track.codec;
  out.kind = track.kind;
  out.duration = track.duration;
  out.ephemeral = track.ephemeral;
  return out;
}

// Each row becomes a two-element array, label first, in the sheet's order. out starts as an array
// so that no rows give [] and not null.
json rows_json(const retro::SheetRows& rows) {
  json out = json::array();
  for (const auto& [label, value] : rows) out.push_back({label, value});
  return out;
}

// Only a stored false turns online lyrics off: a missing setting or one of another type counts as
// on.
bool online_lyrics(const Config& config) {
  const auto value = config.get("online_lyrics");
  return !value.is_boolean() || value.get<bool>();
}

json lyrics_json(const library::LyricsRecord& record) {
  json out = {{"found", record.found}};
  // synced is null when there are no timed lines, and otherwise a list of [seconds, text] pairs.
  // fetched_at is instead left out when unset.
  if (record.synced) {
    json lines = json::array();
    for (const auto& line : *record.synced) lines.push_back({line.seconds, line.text});
    out["synced"] = std::move(lines);
  } else {
    out["synced"] = nullptr;
  }
  out["plain"] = record.plain;
  out["source"] = record.source;
  if (record.fetched_at) out["fetched_at"] = *record.fetched_at;
  return out;
}

}  // namespace

void register_info(FunctionTable& table, Api& api) {
  table.add("file_info", {arg("track_id")}, [&api](const Args& a) -> json {
    const auto track = api.library().track(a.id("track_id"));
    if (!track) return json{{"error", tr("Titre introuvable")}};
    // Play statistics are looked up by path and subsong, not by track id.
    const auto stats = api.library().play_stats(track->path, track->subsong);
    const auto sheet =
        retro::file_info(api.tools(), sheet_track(*track), stats.count, stats.last_played);
    json sections = json::array();
    for (const auto& section : sheet.sections)
      sections.push_back({{"title", section.title}, {"rows", rows_json(section.rows)}});
    return json{{"title", sheet.title}, {"sections", std::move(sections)}};
  });

  table.add("legacy_details", {arg("track_id")}, [&api](const Args& a) -> json {
    const auto track = api.library().track(a.id("track_id"));
    // An unknown track is no error here: the details keep their default values and the answer
    // keeps its usual keys.
    retro::LegacyDetails details;
    if (track) details = retro::legacy_details(api.tools(), sheet_track(*track));
    return json{{"kind", details.kind ? json(*details.kind) : json(nullptr)},
                {"rows", rows_json(details.rows)},
                {"lines", details.lines}};
  });

  table.add("lyrics", {arg("track_id")}, [&api](const Args& a) -> json {
    const auto track = api.library().track(a.id("track_id"));
    if (!track) return json{{"found", false}};
    const auto roots = music_roots(api.config().get("music_folders"));
    // The test holds roots by reference, so it must not be kept beyond this call.
    const auto inside = [&roots](const std::filesystem::path& path) {
      return leads_inside(roots, path.string());
    };
    return lyrics_json(api.lyrics().get_lyrics(*track, online_lyrics(api.config()), inside));
  });
}

}  // namespace corvane::bridge
