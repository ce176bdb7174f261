/*
 * Decodes the fixed-offset PSID/RSID header and turns it into a tag record. parse_sid_header
 * checks the length and magic first, and the field helpers then index the bytes without further
 * tests. sid_tags_from_bytes replaces a failed parse with a default header, so a broken file still
 * gets a record. Its song-length lookup hashes the bytes it receives, so it needs the data the
 * digest was made from, whereas read_sid_header manages with the head of the file.
 */
#include "retro/tags_sid.hpp"

#include "util/digest.hpp"
#include "util/file.hpp"
#include "util/text.hpp"
#include "util/utf8.hpp"

#include <algorithm>

namespace corvane::retro {
namespace {

// Big-endian: the bytes 0x01 0x02 give 258. Nothing is checked here, so at + 1 must lie inside
// bytes.
std::uint16_t be16(std::string_view bytes, std::size_t at) {
  return static_cast<std::uint16_t>((static_cast<unsigned char>(bytes[at]) << 8) |
                                    static_cast<unsigned char>(bytes[at + 1]));
}

// A NUL-padded Latin-1 text field, cut at its first NUL and trimmed.
std::string text_field(std::string_view bytes, std::size_t at, std::size_t size) {
  std::string_view field = bytes.substr(at, size);
  field = field.substr(0, field.find('\0'));
  return std::string(util::trim(util::latin1_to_utf8(field)));
}

// "19xx" or "20xx" at the start of the released text, after optional white space.
std::string released_year(std::string_view released) {
  released = util::trim(released);
  if (released.size() < 4) return {};
  const std::string year = _year(released.substr(0, 4));
  return year;
}

}  // namespace

SidHeaderError::SidHeaderError() : std::runtime_error("en-tête SID invalide") {}

SidHeader parse_sid_header(std::string_view bytes) {
  // The last text field ends at 86 + 32 = 118, so this one test covers every read below except the
  // flags.
  if (bytes.size() < SID_HEADER_SIZE) throw SidHeaderError();
  const std::string_view magic = bytes.substr(0, 4);
  if (magic != "PSID" && magic != "RSID") throw SidHeaderError();
  SidHeader header;
  header.rsid = magic == "RSID";
  header.version = be16(bytes, 4);
  header.data_offset = be16(bytes, 6);
  header.load_address = be16(bytes, 8);
  header.init_address = be16(bytes, 10);
  header.play_address = be16(bytes, 12);
  header.songs = be16(bytes, 14);
  header.start_song = std::max<int>(1, be16(bytes, 16));
  header.title = text_field(bytes, 22, 32);
  header.author = text_field(bytes, 54, 32);
  header.released = text_field(bytes, 86, 32);
  // The flags occupy bytes 118 and 119, past the required size, hence their own length test.
  if (header.version >= 2 && bytes.size() >= 120) header.flags = be16(bytes, 118);
  return header;
}

SidHeader read_sid_header(const std::filesystem::path& path, std::optional<std::string_view> data) {
  if (data) return parse_sid_header(*data);
  return parse_sid_header(util::read_head(path, SID_HEADER_SIZE).value_or(""));
}

RetroTags sid_tags_from_bytes(std::string_view bytes, const SongLengths& songlengths,
                              double default_length, const std::string& display_name) {
  SidHeader header;
  try {
    header = parse_sid_header(bytes);
  } catch (const SidHeaderError&) {
    // With this header the texts are empty and start_song is 1, so the title becomes display_name
    // and the codec "PSID".
    header = SidHeader{};
    header.songs = 1;
  }
  RetroTags tags;
  tags.duration = default_length;
  tags.lengths.emplace();
  if (!bytes.empty() && !songlengths.empty()) {
    if (const auto found = songlengths.find(util::md5_hex(bytes)); found != songlengths.end()) {
      tags.lengths = found->second;
    }
    // start_song is 1-based: song 3 takes element 2. A start song beyond the list keeps
    // default_length.
    if (!tags.lengths->empty() && header.start_song <= static_cast<int>(tags.lengths->size())) {
      tags.duration = (*tags.lengths)[static_cast<std::size_t>(header.start_song - 1)];
    }
  }
  tags.year = released_year(header.released);
  tags.title = header.title.empty() || header.title == "<?>" ? display_name : header.title;
  tags.artist = header.author == "<?>" ? std::string() : header.author;
  tags.genre = "Commodore 64 SID";
  tags.codec = header.rsid ? "RSID" : "PSID";
  // A crafted header may claim 65,535 songs; the format holds at most 256.
  tags.songs = std::clamp(header.songs, 1, MAX_SID_SONGS);
  return tags;
}

}  // namespace corvane::retro
