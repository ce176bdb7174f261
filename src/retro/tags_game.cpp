/*
 * Reads tags and play times straight from the bytes of PSF, SPC and VGM files. Each parser checks
 * the size and signature before it touches a fixed offset, and gives an empty map or 0 when they
 * do not fit. Lengths from SPC and VGM pass through bounded_seconds, because the numbers come
 * unchecked from the file. A gzip-packed VGM is first unpacked by gunzip_head, which keeps only
 * the header bytes but goes on inflating to find out whether the stream is intact.
 */
#include "retro/tags_game.hpp"

#include "retro/formats.hpp"
#include "retro/tags_common.hpp"
#include "util/text.hpp"
#include "util/utf8.hpp"

#include <zlib.h>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <memory>

namespace corvane::retro {
namespace {

// Little-endian number of `count` bytes, at most 8; the caller must have checked that they exist.
// The bytes B4 00 00 give 180.
std::uint64_t le(std::string_view bytes, std::size_t at, std::size_t count) {
  std::uint64_t value = 0;
  for (std::size_t i = count; i-- > 0;)
    value = (value << 8) | static_cast<unsigned char>(bytes[at + i]);
  return value;
}

// Owns a zlib inflate stream.
class Inflater {
 public:
  Inflater() {
    // 16 + MAX_WBITS: gzip wrapper only.
    if (inflateInit2(&stream_, 16 + MAX_WBITS) != Z_OK) throw std::bad_alloc();
  }
  ~Inflater() { inflateEnd(&stream_); }
  // A copy would make inflateEnd run twice on the same zlib state.
  Inflater(const Inflater&) = delete;
  Inflater& operator=(const Inflater&) = delete;

  z_stream* get() { return &stream_; }

 private:
  z_stream stream_{};
};

// Text of a numeric ID666 field, NULs and spaces trimmed; nothing when it is not a number.
std::optional<std::uint64_t> id666_number(std::string_view field) {
  while (!field.empty() && (field.front() == '\0' || field.front() == ' ')) field.remove_prefix(1);
  while (!field.empty() && (field.back() == '\0' || field.back() == ' ')) field.remove_suffix(1);
  // A field of padding alone is a length of zero, not an error, so a blank fade does not discard
  // the play time.
  if (field.empty()) return 0;
  std::uint64_t value = 0;
  const auto [end, ec] = std::from_chars(field.data(), field.data() + field.size(), value);
  if (ec != std::errc() || end != field.data() + field.size()) return std::nullopt;
  return value;
}

}  // namespace

PsfTags _psf_tags(std::string_view bytes) {
  PsfTags tags;
  if (bytes.size() < 16 || bytes.substr(0, 3) != "PSF") return tags;
  // The tag block follows the 16-byte header and two areas whose sizes stand at offsets 4 and 8:
  // sizes 256 and 8192 put the marker at 8464. The sum is 64-bit, so two 32-bit sizes cannot wrap
  // it.
  const std::uint64_t marker = 16 + le(bytes, 4, 4) + le(bytes, 8, 4);
  if (marker > bytes.size() || bytes.substr(static_cast<std::size_t>(marker), 5) != "[TAG]")
    return tags;
  const std::string_view raw = bytes.substr(static_cast<std::size_t>(marker) + 5, PSF_TAG_LIMIT);
  // One "utf8=1" anywhere in the block decides the encoding of all its lines, so it is looked up
  // before the lines are split.
  const std::string text = raw.find("utf8=1") != std::string_view::npos ? util::valid_utf8(raw)
                                                                        : util::latin1_to_utf8(raw);
  std::string_view rest = text;
  while (!rest.empty()) {
    const auto end = rest.find_first_of("\r\n");
    const std::string_view line = rest.substr(0, end);
    // Removes one line-end character; for "\r\n" the second one gives an empty line, which is
    // skipped for lack of "=".
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
    const auto equals = line.find('=');
    if (equals == std::string_view::npos) continue;
    const std::string name = util::ascii_lower(util::trim(line.substr(0, equals)));
    const std::string_view value = util::trim(line.substr(equals + 1));
    auto [at, inserted] = tags.try_emplace(name, value);
    // "comment=a" followed by "Comment=b" ends as "a\nb" under "comment".
    if (!inserted) at->second.append("\n").append(value);
  }
  return tags;
}

double _spc_seconds(std::string_view bytes) {
  // 177 is the end of the last field read below (169 + 8).
  if (bytes.size() < 177 || static_cast<unsigned char>(bytes[35]) != 26) return 0;
  const std::string_view fields = bytes.substr(169, 8);
  const bool text = std::all_of(fields.begin(), fields.end(), [](char c) {
    return (c >= '0' && c <= '9') || c == '\0' || c == ' ';
  });
  // The two fields come as text or as binary. Text "180" and "10000" gives 180 s plus 10000 ms, so
  // 190. Binary B4 00 00 and 10 27 00 00 gives the same, with a fade of four bytes instead of
  // five.
  if (text) {
    const auto play = id666_number(bytes.substr(169, 3));
    const auto fade = id666_number(bytes.substr(172, 5));
    if (!play || !fade) return 0;
    return bounded_seconds(static_cast<double>(*play) + static_cast<double>(*fade) / 1000,
                           MAX_GAME_SECONDS);
  }
  return bounded_seconds(
      static_cast<double>(le(bytes, 169, 3)) + static_cast<double>(le(bytes, 172, 4)) / 1000,
      MAX_GAME_SECONDS);
}

std::optional<std::string> gunzip_head(std::string_view compressed, std::size_t keep,
                                       std::size_t limit) {
  Inflater inflater;
  z_stream* stream = inflater.get();
  stream->next_in = reinterpret_cast<Bytef*>(const_cast<char*>(compressed.data()));
  // zlib counts its input in 32 bits, so a larger size is clamped, not truncated.
  stream->avail_in = static_cast<uInt>(std::min<std::size_t>(compressed.size(), UINT32_MAX));

  std::string head;
  std::size_t produced = 0;
  auto buffer = std::make_unique<unsigned char[]>(1 << 16);
  while (produced < limit) {
    const std::size_t room = std::min<std::size_t>(1 << 16, limit - produced);
    stream->next_out = buffer.get();
    stream->avail_out = static_cast<uInt>(room);
    const int status = inflate(stream, Z_NO_FLUSH);
    const std::size_t got = room - stream->avail_out;
    // Once the head is full the loop still runs on, so damage further along, before the limit,
    // also gives nothing.
    if (head.size() < keep) {
      head.append(reinterpret_cast<const char*>(buffer.get()), std::min(got, keep - head.size()));
    }
    produced += got;
    if (status == Z_STREAM_END) {
      // Another gzip member may follow; anything else after the stream is ignored.
      if (stream->avail_in >= 2 && stream->next_in[0] == 0x1F && stream->next_in[1] == 0x8B) {
        // The reset keeps next_in and avail_in, so the next member starts where the last one
        // ended; `produced` keeps counting over all members.
        if (inflateReset(stream) != Z_OK) return std::nullopt;
        continue;
      }
      return head;
    }
    if (status != Z_OK) return std::nullopt;  // broken data, or input ended before the stream
    if (got == 0 && stream->avail_in == 0) return std::nullopt;
  }
  return head;  // cut at the limit
}

double _vgm_seconds(std::string_view bytes) {
  std::optional<std::string> inflated;
  if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0x1F &&
      static_cast<unsigned char>(bytes[1]) == 0x8B) {
    // 36 bytes reach just past the loop sample count at offset 32. `inflated` is declared outside
    // this block because `bytes` views it from here on.
    inflated = gunzip_head(bytes, 36);
    if (!inflated) return 0;
    bytes = *inflated;
  }
  if (bytes.size() < 36 || bytes.substr(0, 4) != "Vgm ") return 0;
  // The counts are the file's word: two of 2^32 - 1 would be 54 hours.
  return bounded_seconds(static_cast<double>(le(bytes, 24, 4) + le(bytes, 32, 4)) / 44100,
                         MAX_GAME_SECONDS);
}

}  // namespace corvane::retro
