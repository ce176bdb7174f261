/*
 * Walks the chunks of a standard MIDI file and works out its title, texts and playing time.
 * midi_info gives each track body to a TrackReader, adds up the event delays into absolute ticks
 * and gathers the tempo changes of all tracks in one list. Only after the last track does
 * seconds_of turn the highest tick into seconds, since a tempo set in one track applies to the
 * others. midi_tags_from_bytes wraps this and turns a MidiTruncated into an empty record.
 */
#include "retro/tags_midi.hpp"

#include "retro/formats.hpp"
#include "util/text.hpp"
#include "util/utf8.hpp"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <utility>

namespace corvane::retro {
namespace {

// Big-endian number of `count` bytes, at most 4; the caller checks the range. A count of 0 gives
// 0.
std::uint32_t be(std::string_view bytes, std::size_t at, std::size_t count) {
  std::uint32_t value = 0;
  for (std::size_t i = 0; i < count; ++i)
    value = (value << 8) | static_cast<unsigned char>(bytes[at + i]);
  return value;
}

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return a > std::numeric_limits<std::uint64_t>::max() - b
             ? std::numeric_limits<std::uint64_t>::max()
             : a + b;
}

// Reads the events of one track body.
class TrackReader {
 public:
  explicit TrackReader(std::string_view body) : body_(body) {}

  bool at_end() const { return pos_ >= body_.size(); }

  // The only read that throws at the end of the body; varlen, take and skip stop there quietly.
  std::uint8_t byte() {
    if (at_end()) throw MidiTruncated();
    return static_cast<std::uint8_t>(body_[pos_++]);
  }
  // Must not be called at the end; the event loop tests at_end first.
  std::uint8_t peek() const { return static_cast<std::uint8_t>(body_[pos_]); }

  // 7 bits per byte, most significant first, ended by a byte with its top bit clear or by the end
  // of the data. Saturates instead of overflowing on absurd lengths.
  std::uint64_t varlen() {
    std::uint64_t value = 0;
    while (!at_end()) {
      const auto b = static_cast<std::uint8_t>(body_[pos_++]);
      // Tests before shifting whether the top 7 bits are still free. Once saturated the value
      // stays so, yet the remaining bytes are consumed and the position stays right. Example: 81
      // 48 gives 1 * 128 + 72 = 200.
      value = value > (std::numeric_limits<std::uint64_t>::max() >> 7)
                  ? std::numeric_limits<std::uint64_t>::max()
                  : (value << 7) | (b & 0x7F);
      if (!(b & 0x80)) break;
    }
    return value;
  }

  // The next `count` bytes, cut at the end of the body.
  std::string_view take(std::uint64_t count) {
    const std::size_t start = pos_;
    skip(count);
    return body_.substr(start, pos_ - start);
  }
  void skip(std::uint64_t count) {
    // The saturating sum keeps a huge count from wrapping to an earlier position, and the minimum
    // keeps pos_ within the body.
    pos_ = static_cast<std::size_t>(
        std::min<std::uint64_t>(saturating_add(pos_, count), body_.size()));
  }

 private:
  std::string_view body_;
  std::size_t pos_ = 0;
};

// Ordered by tick, then tempo, so of two changes at one tick the larger value is applied last and
// holds.
struct TempoChange {
  std::uint64_t tick;
  std::uint32_t micros_per_quarter;
  auto operator<=>(const TempoChange&) const = default;
};

std::string latin1_text(std::string_view bytes) {
  return std::string(util::trim(util::latin1_to_utf8(bytes)));
}

double seconds_of(std::uint64_t end_tick, std::uint16_t division, std::vector<TempoChange> tempos) {
  if (division & 0x8000) {
    // With the top bit set, the high byte is a negative frame rate and tempo plays no part: 0xE728
    // means 256 - 231 = 25 frames of 40 ticks, so 5000 ticks last 5 seconds.
    const int frames = 256 - (division >> 8);
    const int ticks_per_frame = division & 0xFF;
    const int divisor = frames * ticks_per_frame;
    return static_cast<double>(end_tick) / (divisor == 0 ? 1 : divisor);
  }
  const double ticks_per_quarter = division == 0 ? 1 : division;
  std::sort(tempos.begin(), tempos.end());
  double seconds = 0;
  std::uint64_t last_tick = 0;
  // The MIDI default of 120 quarter notes a minute, in force until the first change.
  double tempo = 500000;
  for (const auto& change : tempos) {
    if (change.tick >= end_tick) break;
    // Each stretch is priced at the tempo before the change. With division 480, end tick 1920 and
    // a change to 250000 at tick 960, the sum is 1.0 + 0.5 = 1.5 seconds.
    seconds += static_cast<double>(change.tick - last_tick) * tempo / ticks_per_quarter / 1e6;
    last_tick = change.tick;
    tempo = change.micros_per_quarter;
  }
  seconds += static_cast<double>(end_tick - last_tick) * tempo / ticks_per_quarter / 1e6;
  return seconds;
}

}  // namespace

MidiTruncated::MidiTruncated() : std::runtime_error("fichier MIDI tronqué") {}

MidiInfo midi_info(std::string_view bytes) {
  if (bytes.size() < 14 || bytes.substr(0, 4) != "MThd") return {};
  const std::uint32_t track_count = be(bytes, 10, 2);
  const auto division = static_cast<std::uint16_t>(be(bytes, 12, 2));
  // Uses the header's stated length, so a header longer than 6 bytes is stepped over.
  std::uint64_t pos = 8 + static_cast<std::uint64_t>(be(bytes, 4, 4));

  MidiInfo info;
  std::vector<TempoChange> tempos;
  std::uint64_t end_tick = 0;
  for (std::uint32_t track = 0; track < track_count; ++track) {
    // Any other chunk ends the walk, and the tracks read so far still count.
    if (pos > bytes.size() || bytes.substr(static_cast<std::size_t>(pos), 4) != "MTrk") break;
    if (bytes.size() - pos < 8) throw MidiTruncated();
    const std::uint64_t size = be(bytes, static_cast<std::size_t>(pos) + 4, 4);
    TrackReader reader(bytes.substr(static_cast<std::size_t>(pos) + 8, size));
    // May land beyond the data when the stated size is too large; the check at the top of the next
    // turn handles that.
    pos += 8 + size;

    std::uint64_t tick = 0;
    std::uint8_t status = 0;
    while (!reader.at_end()) {
      tick = saturating_add(tick, reader.varlen());
      if (reader.at_end()) break;
      // Running status: a byte with its top bit clear is already data, so the previous status
      // stays and the byte is left for the skip below.
      if (reader.peek() & 0x80) status = reader.byte();
      if (status == 0xFF) {
        const std::uint8_t type = reader.byte();
        const std::uint64_t length = reader.varlen();
        const std::string_view body = reader.take(length);
        if (type == 0x51 && length == 3) {
          // The stated length is 3, but the body may have been cut at the end of the track, hence
          // body.size().
          tempos.push_back({tick, be(body, 0, body.size())});
        } else if (type == 0x03) {
          // The first track name wins even if it is empty; midi_tags_from_bytes then uses the
          // display name.
          if (!info.title) info.title = latin1_text(body);
        } else if (type == 0x01 || type == 0x02) {
          info.texts.push_back(latin1_text(body));
        } else if (type == 0x2F) {
          break;
        }
      } else if (status == 0xF0 || status == 0xF7) {
        reader.skip(reader.varlen());
      } else {
        const int high = status >> 4;
        // Program change (0xC) and channel pressure (0xD) carry one data byte, the others handled
        // here two.
        reader.skip(high == 0xC || high == 0xD ? 1 : 2);
      }
    }
    // Tracks play side by side, each from tick 0, so the longest one sets the length.
    end_tick = std::max(end_tick, tick);
  }
  // A wait of millions of ticks is no piece of music: the length is cut at the longest one.
  info.duration =
      bounded_seconds(seconds_of(end_tick, division, std::move(tempos)), MAX_MIDI_SECONDS);
  return info;
}

RetroTags midi_tags_from_bytes(std::string_view bytes, const std::string& display_name,
                               const std::string& extension) {
  MidiInfo info;
  try {
    info = midi_info(bytes);
  } catch (const MidiTruncated&) {
    info = MidiInfo{};
  }
  RetroTags tags;
  tags.title = info.title && !info.title->empty() ? *info.title : display_name;
  tags.genre = "MIDI";
  tags.codec = ascii_upper(extension);
  tags.duration = info.duration.value_or(0);
  return tags;
}

}  // namespace corvane::retro
