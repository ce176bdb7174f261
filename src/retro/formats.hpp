#pragma once
// The vocabulary of retro music: kinds, kind sets, extension tables and the names of game systems.
// Everything here is immutable and safe to use from any thread.

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace corvane::retro {

// The family of a playable file; stored as its name ("audio", "module", ...).
enum class Kind { audio, module, sid, amiga, game, stream, midi };

std::string_view kind_name(Kind kind) noexcept;
// The kind of a stored name; nothing for an unknown name.
std::optional<Kind> parse_kind(std::string_view name) noexcept;

// Output file extension of every retro kind.
inline constexpr std::array<std::pair<Kind, std::string_view>, 6> OUTPUT_EXT{{
    {Kind::module, ".mp3"},
    {Kind::sid, ".mp3"},
    {Kind::amiga, ".mp3"},
    {Kind::game, ".mp3"},
    {Kind::stream, ".mp3"},
    {Kind::midi, ".mp3"},
}};
// Every kind but "audio": the keys of OUTPUT_EXT.
inline constexpr std::array<Kind, 6> RETRO_KINDS{Kind::module, Kind::sid,    Kind::amiga,
                                                 Kind::game,   Kind::stream, Kind::midi};
// Computer and demo-scene formats (the browsing scope "retro").
inline constexpr std::array<Kind, 3> DEMO_KINDS{Kind::sid, Kind::amiga, Kind::module};
// Formats converted by a generic multi-format tool (the browsing scope "consoles").
inline constexpr std::array<Kind, 3> TOOL_KINDS{Kind::game, Kind::midi, Kind::stream};

bool is_retro(Kind kind) noexcept;
bool is_demo(Kind kind) noexcept;
bool is_tool_kind(Kind kind) noexcept;
// ".mp3" for every retro kind; nothing for "audio".
std::optional<std::string_view> output_ext(Kind kind) noexcept;

// Extension tables, lower case. Extensions with their dot, except where the name says otherwise.
inline constexpr std::array<std::string_view, 6> AUDIO_EXTENSIONS{".aac", ".m4a", ".ogg",
                                                                  ".wav", ".mp3", ".flac"};
inline constexpr std::array<std::string_view, 3> SID_EXTENSIONS{".psid", ".rsid", ".sid"};
inline constexpr std::array<std::string_view, 6> MIDI_EXTENSIONS{".hmi", ".hmp", ".kar",
                                                                 ".mid", ".xmi", ".midi"};
// Library files of PSF sets (without dot), never played by themselves.
inline constexpr std::array<std::string_view, 8> GAME_LIBRARIES{
    "2sflib", "dsflib", "gsflib", "psflib", "ssflib", "usflib", "ncsflib", "psf2lib"};
// Module formats that Amiga collections write as a prefix of the name ("mod.title").
inline constexpr std::array<std::string_view, 22> AMIGA_PREFIXES{
    "fc",  "dbm", "gmc",  "ice",  "ims",  "m15",  "med",  "mod",  "nst",  "okt",  "sfx",
    "stk", "stp", "digi", "dsym", "fc13", "fc14", "pt36", "sfx2", "st26", "unic", "symmod"};
inline constexpr std::array<std::string_view, 23> IGNORED_EXTENSIONS{
    ".db",  ".bmp", ".cue", ".doc", ".gif",  ".ini",  ".jpg", ".lha",
    ".lnk", ".log", ".lzh", ".m3u", ".md5",  ".nfo",  ".pdf", ".png",
    ".sfv", ".txt", ".url", ".zip", ".info", ".jpeg", ".m3u8"};
// Whole lower-case base names.
inline constexpr std::array<std::string_view, 5> IGNORED_NAMES{
    ".ds_store", "cover.jpg", "thumbs.db", "folder.jpg", "desktop.ini"};

using SystemTable = std::array<std::pair<std::string_view, std::string_view>, 27>;
using StreamTable = std::array<std::pair<std::string_view, std::string_view>, 18>;

// Extension without dot -> game system (the genre of the track).
inline constexpr SystemTable GAME_SYSTEMS{{
    {"spc", "Super Nintendo"},
    {"nsf", "NES"},
    {"nsfe", "NES"},
    {"usf", "Nintendo 64"},
    {"miniusf", "Nintendo 64"},
    {"gsf", "Game Boy Advance"},
    {"minigsf", "Game Boy Advance"},
    {"2sf", "Nintendo DS"},
    {"mini2sf", "Nintendo DS"},
    {"ncsf", "Nintendo DS"},
    {"minincsf", "Nintendo DS"},
    {"psf", "PlayStation"},
    {"minipsf", "PlayStation"},
    {"psf2", "PlayStation 2"},
    {"minipsf2", "PlayStation 2"},
    {"ssf", "Sega Saturn"},
    {"minissf", "Sega Saturn"},
    {"dsf", "Sega Dreamcast"},
    {"minidsf", "Sega Dreamcast"},
    {"vgm", "VGM (Sega, arcade\u2026)"},
    {"vgz", "VGM (Sega, arcade\u2026)"},
    {"gym", "Sega Mega Drive"},
    {"gbs", "Game Boy"},
    {"hes", "PC Engine"},
    {"kss", "MSX"},
    {"ay", "ZX Spectrum"},
    {"sap", "Atari 8-bit"},
}};

// Stream extensions (without dot) whose formats ffmpeg decodes: the streams that still play when
// vgmstream-cli is missing.
inline constexpr std::array<std::string_view, 13> FFMPEG_STREAMS{
    "adx", "ads", "ss2", "ast", "brstm", "bcstm", "bfstm",
    "hca", "msf", "vag", "vpk", "xvag",  "at3"};

// Extension without dot -> system of a game audio stream.
inline constexpr StreamTable STREAM_SYSTEMS{{
    {"dsp", "GameCube / Wii"},
    {"hps", "GameCube"},
    {"ast", "GameCube / Wii"},
    {"idsp", "GameCube / Wii"},
    {"brstm", "Wii"},
    {"bcstm", "Nintendo 3DS"},
    {"bfstm", "Wii U / Switch"},
    {"bwav", "Nintendo Switch"},
    {"adx", "CRI ADX (Sega, GameCube, PS2\u2026)"},
    {"hca", "CRI HCA"},
    {"ads", "PlayStation 2"},
    {"ss2", "PlayStation 2"},
    {"vag", "PlayStation 2"},
    {"vpk", "PlayStation 2"},
    {"mib", "PlayStation 2"},
    {"at3", "PSP / PlayStation 3"},
    {"xvag", "PlayStation 3"},
    {"msf", "PlayStation 3"},
}};

// Rate of every rendered file, in Hz.
inline constexpr int SAMPLE_RATE = 44100;
// Longest module rendering, in seconds.
inline constexpr int MAX_MODULE_SECONDS = 1800;
// The longest one pass of a track of each kind is taken to last, in seconds: a length read from a
// file is cut there, and a conversion is never allowed to write more. Half an hour holds the
// longest pieces of these kinds (a VGM or SPC track with its loop, a long MIDI piece, a stream
// with its two loops and fade); a SID may play a whole demo, so an hour.
inline constexpr double MAX_MIDI_SECONDS = 1800;
inline constexpr double MAX_GAME_SECONDS = 1800;
inline constexpr double MAX_STREAM_SECONDS = 1800;
inline constexpr double MAX_SID_SECONDS = 3600;

// Whether `value` is one of `table`'s entries (or keys, for the system tables).
template <std::size_t N>
constexpr bool contains(const std::array<std::string_view, N>& table, std::string_view value) {
  for (auto entry : table)
    if (entry == value) return true;
  return false;
}
template <std::size_t N>
constexpr std::optional<std::string_view> system_of(
    const std::array<std::pair<std::string_view, std::string_view>, N>& table,
    std::string_view ext) {
  for (const auto& [key, name] : table)
    if (key == ext) return name;
  return std::nullopt;
}

// Parts of a file name. `base` is the name without its folders. The extension is the text from
// the last dot on (a leading dot of a hidden file starts none); the prefix is the text before the
// first dot (empty without a dot).
struct NameParts {
  std::string base;    // as written
  std::string lower;   // ASCII lower case
  std::string ext;     // lower case, with its dot; empty when none
  std::string prefix;  // lower case
};
NameParts name_parts(std::string_view path);

}  // namespace corvane::retro
