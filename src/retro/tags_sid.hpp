#pragma once
// Commodore 64 SID tunes: the PSID/RSID header and the tag reader with HVSC song lengths.

#include "retro/songlengths.hpp"
#include "retro/tags_common.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace corvane::retro {

// Bytes of the header that every reader needs (magic to the end of the "released" text).
inline constexpr std::size_t SID_HEADER_SIZE = 118;
// The most songs a PSID or RSID file holds; a header that claims more is capped here.
inline constexpr int MAX_SID_SONGS = 256;
// The most of a SID file that is read for its tags and its HVSC digest.
inline constexpr std::size_t SID_READ_LIMIT = 4 * 1024 * 1024;

// Thrown when a file has no valid PSID/RSID header ("en-tête SID invalide").
class SidHeaderError : public std::runtime_error {
 public:
  SidHeaderError();
};

struct SidHeader {
  std::string title;  // UTF-8, trimmed; may be "<?>"
  std::string author;
  std::string released;
  int songs = 0;       // as written (0 possible)
  int start_song = 1;  // 1-based, at least 1
  bool rsid = false;
  int version = 0;
  std::uint16_t data_offset = 0;
  std::uint16_t load_address = 0;  // 0: the first two data bytes hold it
  std::uint16_t init_address = 0;
  std::uint16_t play_address = 0;
  std::optional<std::uint16_t> flags;  // version 2 and later, when the bytes reach offset 120
};

// Parses the header at the start of `bytes`. Throws SidHeaderError when fewer than 118 bytes are
// given or the magic is neither "PSID" nor "RSID".
SidHeader parse_sid_header(std::string_view bytes);

// The header of the given bytes, or, without them, of the first bytes of the file.
// Throws SidHeaderError as parse_sid_header (an unreadable file has no header).
SidHeader read_sid_header(const std::filesystem::path& path,
                          std::optional<std::string_view> data = std::nullopt);

// The tag record of a SID file; `default_length` is the duration of a song without a known length.
// `display_name` is the title used when the header has none. Never throws.
RetroTags sid_tags_from_bytes(std::string_view bytes, const SongLengths& songlengths,
                              double default_length, const std::string& display_name);

}  // namespace corvane::retro
