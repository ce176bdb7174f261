/*
 * Turns one music file into track records and finds its cover picture. read_tags picks the audio
 * or the retro reader by kind, and both write into one TagRecord, leaving empty what the file does
 * not tell. The folder layout then fills the gaps, long texts are cut, and only then is the album
 * key derived. expand_tags builds on read_tags: it works out the song numbers by kind, has
 * with_subsongs make the records and sets their path. extract_cover stands apart and reads the
 * file again.
 */
#include "library/tag_reading.hpp"

#include "library/album_key.hpp"
#include "platform/image.hpp"
#include "platform/tag_reader.hpp"
#include "retro/classify.hpp"
#include "retro/formats.hpp"
#include "retro/tag_readers.hpp"
#include "util/file.hpp"
#include "util/regular_file.hpp"
#include "util/text.hpp"
#include "util/utf8.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <fstream>
#include <iterator>
#include <limits>
#include <stdexcept>
#include <system_error>

namespace corvane::library {
namespace fs = std::filesystem;
namespace {

using util::first_characters;
using util::trim;

// Throws filesystem_error when the operating system cannot open the file for reading or it is not
// a regular file (a FIFO would block every later reader); a file that opens but whose content the
// readers do not understand is not an error.
void require_readable(const fs::path& path) {
  const int fd = util::open_regular_file(path);
  if (fd < 0) {
    // errno must be read before another system call can overwrite the reason of the failure.
    throw fs::filesystem_error("lecture impossible", path,
                               std::error_code(errno, std::generic_category()));
  }
  ::close(fd);
}

// File names are raw bytes on POSIX systems, so the last path component is made valid UTF-8 before
// it becomes a tag. A root such as "/" has no file name and gives an empty text, which the callers
// replace.
std::string file_name_text(const fs::path& path) {
  return util::valid_utf8(path.filename().string());
}

// The first value of a normalised tag, trimmed; empty when the tag is missing.
std::string first_tag(const platform::TagMap& tags, const std::string& name) {
  auto it = tags.find(name);
  if (it == tags.end() || it->second.empty()) return {};
  return std::string(trim(it->second.front()));
}

// The view borrows `text`. A temporary passed here lives until the end of the full expression,
// long enough for parse_number, but the result must not be stored.
std::optional<std::string_view> optional_text(const std::string& text) {
  return std::optional<std::string_view>(text);
}

void read_audio(const fs::path& path, TagRecord& out) {
  auto file = platform::open_tags(path);
  if (!file) {
    // Unknown or damaged content keeps the fall-backs; a file that cannot be opened at all does
    // not.
    require_readable(path);
    out.title = util::valid_utf8(path.stem().string());
    return;
  }
  // From here a missing tag simply gives an empty text or no number; fill_from_folders deals with
  // the artist and album fields afterwards.
  const platform::TagMap tags = file->tags();
  out.title = first_tag(tags, "title");
  if (out.title.empty()) out.title = util::valid_utf8(path.stem().string());
  out.artist = first_tag(tags, "artist");
  out.album_artist = first_tag(tags, "albumartist");
  out.album = first_tag(tags, "album");
  out.track_no = parse_number(optional_text(first_tag(tags, "tracknumber")));
  out.disc_no = parse_number(optional_text(first_tag(tags, "discnumber")));
  // A full date is cut to its year: "1994-05-17" gives "1994".
  out.year = first_characters(first_tag(tags, "date"), 4);
  out.genre = first_tag(tags, "genre");

  const platform::StreamInfo stream = file->stream();
  out.duration = stream.length.value_or(0.0);
  out.sample_rate = stream.sample_rate.value_or(0);
  out.bits = stream.bits.value_or(0);
}

void read_retro(const fs::path& path, retro::Kind kind, const retro::SongLengths& songlengths,
                double sid_length, const retro::RetroTools& tools,
                const retro::ModuleFields* module_info, TagRecord& out) {
  // A file that cannot be opened throws here, before the retro readers start.
  require_readable(path);
  retro::RetroTags tags =
      retro::read_retro_tags(tools, path, kind, songlengths, sid_length, module_info);
  out.title = std::move(tags.title);
  out.artist = std::move(tags.artist);
  out.genre = std::move(tags.genre);
  out.duration = tags.duration;
  out.year = std::move(tags.year);
  // Without a codec from the reader the field stays empty, which makes read_tags ask
  // retro::codec_of.
  if (tags.codec) out.codec = std::move(*tags.codec);
  out.songs = tags.songs;
  out.lengths = std::move(tags.lengths);
  out.album_artist.clear();
  out.track_no.reset();
  out.disc_no.reset();
  // For the other retro kinds a tagged album is dropped, so the empty field lets the folder layout
  // name it.
  const bool keeps_album =
      kind == retro::Kind::game || kind == retro::Kind::stream || kind == retro::Kind::midi;
  out.album = keeps_album ? tags.album.value_or(std::string()) : std::string();
  // A game file of unknown length gets the default song length, 180 seconds unless the caller says
  // otherwise. Other kinds keep their 0.
  if (kind == retro::Kind::game && out.duration == 0) out.duration = sid_length;
}

// The folder layout's answers for the fields the tags left empty.
void fill_from_folders(const fs::path& path, bool is_retro, TagRecord& out) {
  // The Modland layout goes first for retro files: the plain folder rules below only fill what is
  // still empty, so they cannot override it.
  if (is_retro) {
    if (auto parts = retro::modland_parts(path)) {
      if (out.artist.empty()) out.artist = util::valid_utf8(parts->artist);
      if (out.album_artist.empty()) out.album_artist = util::valid_utf8(parts->artist);
      if (out.album.empty()) out.album = util::valid_utf8(parts->album);
    }
  }
  // For "/music/Artist/Album/01.mp3" the folder gives "Album" and its parent gives "Artist". For
  // "/01.mp3" both names are empty and the UNKNOWN_ texts step in.
  const fs::path folder = path.parent_path();
  if (out.artist.empty()) {
    out.artist = file_name_text(folder.parent_path());
    if (out.artist.empty()) out.artist = UNKNOWN_ARTIST;
  }
  // Must come after the artist is settled, since the album artist takes over its fall-back too.
  if (out.album_artist.empty()) out.album_artist = out.artist;
  if (out.album.empty()) {
    out.album = file_name_text(folder);
    if (out.album.empty()) out.album = UNKNOWN_ALBUM;
  }
}

std::string extension_codec(const fs::path& path) {
  std::string ext = util::ascii_lower(path.extension().string());
  if (!ext.empty()) ext.erase(0, 1);
  // Only ASCII letters change, whatever the locale: 'f' is 102, minus 32 is 70, 'F'. So ".flac"
  // ends as "FLAC", and a path without extension gives an empty codec.
  std::transform(ext.begin(), ext.end(), ext.begin(),
                 [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; });
  return ext;
}

// Copies what a record shares with its file; `songs` and `lengths` stay behind. A field added to
// TagRecord reaches no Track until it is copied here.
Track track_of(const TagRecord& tags) {
  Track t;
  t.title = tags.title;
  t.artist = tags.artist;
  t.album_artist = tags.album_artist;
  t.album = tags.album;
  t.album_key = tags.album_key;
  t.track_no = tags.track_no;
  t.disc_no = tags.disc_no;
  t.year = tags.year;
  t.genre = tags.genre;
  t.duration = tags.duration;
  t.kind = tags.kind;
  t.codec = tags.codec;
  t.sample_rate = tags.sample_rate;
  t.bits = tags.bits;
  return t;
}

// first..last, at most MAX_SUBSONGS of them: the counts come from the files (through the tools),
// and a crafted one may claim millions.
std::vector<int> numbers_from(int first, int last) {
  std::vector<int> numbers;
  // Summed as long long because `first` near the int limit would overflow. With first 1 and last
  // 5000 the end is 1 + 1024 - 1 = 1024; a last below first gives an empty list.
  const long long end = std::min<long long>(last, static_cast<long long>(first) + MAX_SUBSONGS - 1);
  for (long long n = first; n <= end; ++n) numbers.push_back(static_cast<int>(n));
  return numbers;
}

}  // namespace

std::string_view mime_type_of(const fs::path& path) {
  const std::string ext = util::ascii_lower(path.extension().string());
  for (const auto& [known, mime] : MIME_TYPES)
    if (known == ext) return mime;
  return "audio/mpeg";
}

std::optional<int> parse_number(std::optional<std::string_view> value) {
  if (!value) return std::nullopt;
  std::string_view text = *value;
  // Without a "/" find returns npos, and substr then keeps the whole text.
  text = trim(text.substr(0, text.find('/')));
  // std::from_chars refuses a leading plus sign, so "+7" needs it removed to read as 7.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  int number = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
  // The whole text must be consumed: "12a" stops early and gives nothing, as does a number too
  // large for int.
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return number;
}

TagRecord read_tags(const fs::path& path, std::string_view kind,
                    const retro::SongLengths& songlengths, double sid_length,
                    const retro::RetroTools* tools, const retro::ModuleFields* module_info) {
  const auto parsed = retro::parse_kind(kind);
  if (!parsed) throw std::invalid_argument("type de fichier inconnu : " + std::string(kind));
  const bool is_retro = *parsed != retro::Kind::audio;
  // Checked up front because the retro path dereferences `tools` below.
  if (is_retro && !tools)
    throw std::invalid_argument("lecteurs rétro absents pour " + std::string(kind));

  TagRecord out;
  if (is_retro)
    read_retro(path, *parsed, songlengths, sid_length, *tools, module_info, out);
  else
    read_audio(path, out);

  fill_from_folders(path, is_retro, out);
  // size() counts bytes, never fewer than the characters, so this cheap test misses no text that
  // is too long.
  for (std::string* text : {&out.title, &out.artist, &out.album_artist, &out.album, &out.genre})
    if (text->size() > MAX_TAG_CHARS) *text = first_characters(*text, MAX_TAG_CHARS);
  // Derived from the final texts: computed before the fall-backs or the cut, the key would not
  // match the artist and album stored beside it.
  out.album_key = album_key(out.album_artist, out.album);
  out.kind = std::string(retro::kind_name(*parsed));
  if (out.codec.empty())
    out.codec = is_retro ? retro::codec_of(*tools, path, *parsed) : extension_codec(path);
  return out;
}

std::vector<Track> with_subsongs(const TagRecord& tags, const std::vector<int>& numbers,
                                 const std::map<int, double>& durations) {
  // A file with a single song is not split: its title stays bare and `durations` is not consulted,
  // so the file's own length stands.
  if (numbers.size() <= 1) return {track_of(tags)};
  const int count = static_cast<int>(numbers.size());
  // Player number = subsong + offset. Numbers 0, 1, 2 give offset -1, so subsong 1 is the player's
  // song 0.
  const int offset = numbers.front() - 1;
  std::vector<Track> out;
  out.reserve(numbers.size());
  for (int k = 1; k <= count; ++k) {
    Track t = track_of(tags);
    t.subsong = k;
    t.sub_offset = offset;
    t.title = tags.title + " (" + std::to_string(k) + "/" + std::to_string(count) + ")";
    if (auto it = durations.find(numbers[static_cast<std::size_t>(k - 1)]);
        it != durations.end() && it->second != 0)
      t.duration = it->second;
    out.push_back(std::move(t));
  }
  return out;
}

std::vector<Track> expand_tags(const fs::path& path, std::string_view kind,
                               const retro::SongLengths& songlengths, double sid_length,
                               const std::optional<retro::UadeInfo>& uade_info,
                               const retro::RetroTools* tools,
                               const retro::ModuleFields* module_info) {
  TagRecord tags = read_tags(path, kind, songlengths, sid_length, tools, module_info);
  std::vector<Track> records;
  if (tags.kind == "sid") {
    // A missing or zero count still means one song.
    const int songs = std::max(1, tags.songs.value_or(1));
    std::map<int, double> durations;
    for (int n = 1; n <= songs; ++n) {
      const auto index = static_cast<std::size_t>(n - 1);
      // Songs beyond the known lengths get the default: with lengths 65 and 120 and three songs,
      // the third lasts `sid_length`.
      durations[n] =
          tags.lengths && index < tags.lengths->size() ? (*tags.lengths)[index] : sid_length;
    }
    records = with_subsongs(tags, numbers_from(1, songs), durations);
  } else if (tags.kind == "amiga" && uade_info) {
    // Set before the split, because with_subsongs copies this duration into the records it makes.
    if (uade_info->duration != 0) tags.duration = uade_info->duration;
    // UADE's numbers need not start at 1: min 0 and max 3 give four records, titled (1/4) to
    // (4/4).
    records = uade_info->max > uade_info->min
                  ? with_subsongs(tags, numbers_from(uade_info->min, uade_info->max))
                  : with_subsongs(tags, {uade_info->min});
  } else if (tags.kind == "game" || tags.kind == "stream") {
    // No length per song is passed, so the records all carry the file's duration.
    records = with_subsongs(tags, numbers_from(1, std::max(1, tags.songs.value_or(1))));
  } else {
    // An empty list means one unsplit record; an Amiga file without UADE's answer ends here too.
    records = with_subsongs(tags, {});
  }
  for (Track& t : records) t.path = path.string();
  return records;
}

std::optional<CoverImage> extract_cover(const fs::path& path) {
  if (auto file = platform::open_tags(path)) {
    std::vector<platform::Picture> pictures = file->pictures();
    // Only the first embedded picture counts. If it holds no bytes, the search moves on to the
    // image files in the folder.
    if (!pictures.empty() && !pictures.front().data.empty()) {
      platform::Picture& first = pictures.front();
      std::string mime = first.mime_type;
      // MP4 covers carry no type of their own: their signature tells it.
      if (!first.type)
        mime = platform::sniff_image_mime(
            std::string_view(reinterpret_cast<const char*>(first.data.data()), first.data.size()));
      if (mime.empty()) mime = "image/jpeg";
      return CoverImage{std::string(first.data.begin(), first.data.end()), std::move(mime)};
    }
  }
  const fs::path folder = path.parent_path();
  for (std::string_view name : COVER_FILENAMES) {
    const fs::path candidate = folder / name;
    if (auto data = util::try_read_file(candidate)) {
      // The type comes from the bytes, not the name, so a PNG saved as "cover.jpg" is not taken
      // for a JPEG.
      std::string mime = platform::sniff_image_mime(*data);
      return CoverImage{std::move(*data), std::move(mime)};
    }
  }
  return std::nullopt;
}

}  // namespace corvane::library
