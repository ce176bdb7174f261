#pragma once
// Tag reading: one file turned into the fields of one or more track records (its tags, the folder
// layout where tags are missing, one record per song of a multi-song file), a file's cover picture,
// and the table of audio MIME types.
//
// Every function here is free of shared state and may run on any number of threads at once.

#include "library/cover_image.hpp"
#include "library/track.hpp"
#include "retro/songlengths.hpp"
#include "retro/tags_module.hpp"
#include "retro/uade_text.hpp"

#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace corvane::retro {
class RetroTools;
}

namespace corvane::library {

// Extension (lower case, with the dot) -> MIME type of the ordinary audio files served or
// announced.
inline constexpr std::array<std::pair<std::string_view, std::string_view>, 6> MIME_TYPES{{
    {".mp3", "audio/mpeg"},
    {".flac", "audio/flac"},
    {".m4a", "audio/mp4"},
    {".aac", "audio/aac"},
    {".ogg", "audio/ogg"},
    {".wav", "audio/wav"},
}};

// The MIME type of a file by its extension (any case); "audio/mpeg" for an extension not in
// MIME_TYPES.
std::string_view mime_type_of(const std::filesystem::path& path);

// The image files looked for beside a track, in this order.
inline constexpr std::array<std::string_view, 6> COVER_FILENAMES{
    "cover.jpg", "folder.jpg", "front.jpg", "cover.png", "folder.png", "album.jpg"};

// Length given to a C64 song whose length no song-length file knows, in seconds.
inline constexpr double SID_DEFAULT_LENGTH = 180;

// Fall-backs of the folder layout when the tags name no artist or album.
inline constexpr std::string_view UNKNOWN_ARTIST = "Artiste inconnu";
inline constexpr std::string_view UNKNOWN_ALBUM = "Album inconnu";

// The longest tag text kept (title, artists, album, genre), in characters: a crafted file may
// carry megabytes, which every search would then walk.
inline constexpr std::size_t MAX_TAG_CHARS = 1024;

// What `read_tags` learns of a file: the fields of a track record that come from the file, and,
// for the kinds "sid", "game" and "stream", the number of songs (`songs`) and for "sid" the song
// lengths in seconds, first song first (`lengths`). `songs` and `lengths` never reach the database.
struct TagRecord {
  std::string title;
  std::string artist;
  std::string album_artist;
  std::string album;
  std::string album_key;
  std::optional<int> track_no;
  std::optional<int> disc_no;
  std::string year;  // four characters or empty
  std::string genre;
  double duration = 0;  // seconds; 0 when unknown
  std::string kind = "audio";
  std::string codec;
  int sample_rate = 0;
  int bits = 0;
  std::optional<int> songs;
  std::optional<std::vector<double>> lengths;

  bool operator==(const TagRecord&) const = default;
};

// The whole number before the first "/" of `value`, blanks trimmed ("3/12" -> 3, " 03 " -> 3);
// nothing for no value, an empty text or a text that is not a number.
std::optional<int> parse_number(std::optional<std::string_view> value);

// One tag record for the file at `path`, read as `kind` ("audio", "module", "sid", "amiga", "game",
// "stream" or "midi"). `songlengths` maps a SID file's MD5 to its song lengths; `sid_length` is the
// length of a song without a known length. `tools` (the converters) serves the retro kinds and
// names their codecs; without it only "audio" can be read.
//
// Content never makes it fail: unreadable or unknown tags give the fall-backs. Throws
// std::filesystem::filesystem_error when the file cannot be opened at all (gone, no permission),
// std::invalid_argument for an unknown kind or a retro kind without `tools`.
// `module_info` is a module's "--info" fields when the caller read them already (the scan reads
// many modules with one tool call).
TagRecord read_tags(const std::filesystem::path& path, std::string_view kind = "audio",
                    const retro::SongLengths& songlengths = {},
                    double sid_length = SID_DEFAULT_LENGTH,
                    const retro::RetroTools* tools = nullptr,
                    const retro::ModuleFields* module_info = nullptr);

// The most songs one file becomes. Game files and sound banks may hold hundreds; a count read
// from a file beyond this is cut (a SID holds at most 256: its reader caps it lower).
inline constexpr int MAX_SUBSONGS = 1024;

// One record per song. `numbers` are the player's own song numbers, increasing and consecutive;
// `durations` maps a player number to its length. With at most one number, one record with
// `subsong` 0; with N numbers, records 1..N titled "<title> (k/N)" whose `sub_offset` is the first
// number minus 1 and whose duration is the number's non-zero length, else the file's.
// The records carry the tag fields only (no path, id, mtime or added_at).
std::vector<Track> with_subsongs(const TagRecord& tags, const std::vector<int>& numbers,
                                 const std::map<int, double>& durations = {});

// The records of every song of the file, ready to be stored (with `path` set): `read_tags`, then
// the splitting rules of its kind. `uade_info` is UADE's answer for an Amiga file, absent when UADE
// could not read it. Throws as read_tags.
std::vector<Track> expand_tags(const std::filesystem::path& path, std::string_view kind = "audio",
                               const retro::SongLengths& songlengths = {},
                               double sid_length = SID_DEFAULT_LENGTH,
                               const std::optional<retro::UadeInfo>& uade_info = std::nullopt,
                               const retro::RetroTools* tools = nullptr,
                               const retro::ModuleFields* module_info = nullptr);

// The file's cover: its first embedded picture (ID3 APIC, then FLAC picture blocks, then MP4
// cover atoms), else the first of COVER_FILENAMES that is a readable regular file in its folder,
// else nothing. Never throws for a file's content; unreadable images are skipped.
std::optional<CoverImage> extract_cover(const std::filesystem::path& path);

// The kind of a file for the library: the converters' answer, or, without them, ordinary audio by
// extension; nothing for a file the library does not take.
std::optional<std::string> detect_kind(const retro::RetroTools* tools,
                                       const std::filesystem::path& path);

}  // namespace corvane::library
