#pragma once
// The information sheet of one track: what the library knows, the file's size and place, play
// statistics and a technical section by kind (the audio stream, the SID header, openmpt123's
// analysis of a module, UADE's description of an Amiga file, the player of console music, game
// streams and MIDI). Labels and fixed values are French texts; the interface translates them.
//
// Built on the calling thread; reads at most 8 MiB of the file, or waits for one openmpt123 run
// (up to 60 s) or one UADE description (up to 40 s). Nothing here throws for an unreadable file:
// each source gives its fallback row instead.

#include "retro/tools.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace corvane::retro {

// The fields of a track record that the sheet shows (the library's record, copied by the caller).
struct SheetTrack {
  std::string path;
  int subsong = 0;
  int sub_offset = 0;
  std::string title;
  std::string artist;
  std::string album;
  std::string year;
  std::string genre;
  std::string codec;
  std::string kind;  // empty counts as "audio"
  double duration = 0;
  bool ephemeral = false;
};

using SheetRow = std::pair<std::string, std::string>;  // label, value
using SheetRows = std::vector<SheetRow>;

struct SheetSection {
  std::string title;
  SheetRows rows;
};

struct Sheet {
  std::string title;
  std::vector<SheetSection> sections;
};

// What the lyrics panel shows for a retro track.
struct LegacyDetails {
  std::optional<std::string> kind;  // nothing for an audio track
  SheetRows rows;
  std::vector<std::string> lines;  // a module's message lines
};

// A module's rows and message lines.
struct ModuleDetails {
  SheetRows rows;
  std::vector<std::string> lines;
};

// "12.1 Ko" below 1 MiB, "3.4 Mo" from there.
std::string _size(std::uint64_t bytes);
// "Taille" / "12 345 octets (12.1 Ko)", or "fichier introuvable".
SheetRow _exact_size(const std::filesystem::path& path);
// Whole seconds (halves to the even second): "M:SS", from an hour "H:MM:SS".
std::string _duration(double seconds);
// Local time as "dd/mm/yyyy hh:mm".
std::string _date(double when);

// The parsed output of "openmpt123 --info --message": rows in output order, message lines.
ModuleDetails parse_module_details(std::string_view output);
// Runs openmpt123 on the file (60 s at most); a failure gives the single row "Détails".
ModuleDetails module_details(const RetroTools& tools, const std::filesystem::path& path);

Sheet file_info(const RetroTools& tools, const SheetTrack& track, std::int64_t play_count,
                std::optional<double> last_played);
LegacyDetails legacy_details(const RetroTools& tools, const SheetTrack& track);

}  // namespace corvane::retro
