#pragma once
// The audio tag reader: normalised tags, stream properties, embedded pictures and lyrics of
// ordinary audio files (MP3, FLAC, Ogg Vorbis/Opus/Speex/FLAC, MP4/M4A, WAV, AIFF, APE, WavPack,
// Musepack, TrueAudio, WMA and tracker modules). The outside library stays behind this header.
//
// Nothing here throws: a file that cannot be read, is not recognised or is damaged gives no handle,
// and an operation that hits damaged data gives what it could read.

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::platform {

// Tag values keyed by lower-case names, every value of a key in file order, all text UTF-8.
// The common names are the same whatever the tag system: title, artist, albumartist, album,
// tracknumber, discnumber, date, genre (ID3 TIT2, TPE1, TPE2, TALB, TRCK, TPOS, TDRC, TCON; Vorbis
// TITLE, ARTIST, ...; MP4 ©nam, ©ART, aART, ©alb, trkn, disk, ©day, ©gen). Other keys the file
// carries are included under their lower-cased names too.
using TagMap = std::map<std::string, std::vector<std::string>>;

// What the stream itself says. Each optional item is absent when the format does not tell it.
struct StreamInfo {
  std::optional<double> length;    // seconds
  std::optional<int> sample_rate;  // hertz
  std::optional<int> bits;         // bits per sample; lossless formats only
  std::optional<int> channels;
  std::optional<int> bitrate;               // kbit/s (average for variable bit rates)
  std::optional<std::string> bitrate_mode;  // "CBR", "VBR" or "ABR"
  std::optional<std::string> encoder;       // e.g. "LAME3.100", a Vorbis vendor, an ENCODER tag
  std::string codec;      // e.g. "MP3", "FLAC", "Vorbis", "Opus", "AAC", "ALAC", "PCM"
  std::string container;  // e.g. "MPEG", "FLAC", "Ogg", "MP4", "WAV", "AIFF"
  std::string summary;    // one line, e.g. "MP3 · 320 kbit/s CBR · 44.1 kHz · stereo"
};

// One embedded picture: an ID3 APIC frame, a FLAC picture block (native or in a Vorbis comment) or
// an MP4 cover atom.
struct Picture {
  std::vector<std::uint8_t> data;
  std::string mime_type;    // as stored; for MP4 covers, from the image's signature ("" if unknown)
  std::optional<int> type;  // ID3/FLAC picture type (3 = front cover); absent for MP4 covers
  std::string description;
};

// Time unit of a synchronised lyrics frame, as the frame declares it.
enum class TimestampFormat { unknown, mpeg_frames, milliseconds };

struct UnsyncedLyrics {  // ID3 USLT
  std::string language;  // ISO 639-2 code as stored, e.g. "eng"
  std::string description;
  std::string text;
};

struct SyncedLine {
  std::string text;
  std::uint32_t time = 0;  // in the unit of the frame's TimestampFormat
};

struct SyncedLyrics {  // ID3 SYLT
  std::string language;
  std::string description;
  TimestampFormat format = TimestampFormat::unknown;
  std::vector<SyncedLine> lines;  // in frame order
};

// A raw lyrics value of a Vorbis comment or APE tag (keys "LYRICS" and "UNSYNCEDLYRICS", matched in
// any case and reported in upper case) or of the MP4 atom "©lyr".
struct LyricsValue {
  std::string key;
  std::string value;
};

struct Lyrics {
  std::vector<UnsyncedLyrics> unsynced;
  std::vector<SyncedLyrics> synced;
  std::vector<LyricsValue> values;

  bool empty() const noexcept { return unsynced.empty() && synced.empty() && values.empty(); }
};

// An opened audio file. Move-only; one handle must not be used by two threads at once (reading
// seeks the underlying file), but separate handles may be used on any number of threads.
class TagFile {
 public:
  TagFile(TagFile&&) noexcept;
  TagFile& operator=(TagFile&&) noexcept;
  ~TagFile();

  TagMap tags();
  StreamInfo stream();
  // Pictures in this order: ID3 APIC frames, FLAC picture blocks, pictures of Vorbis comments, MP4
  // cover atoms.
  std::vector<Picture> pictures();
  Lyrics lyrics();

  struct Impl;

 private:
  explicit TagFile(std::unique_ptr<Impl> impl) noexcept;
  friend std::optional<TagFile> open_tags(const std::filesystem::path&) noexcept;
  friend std::optional<TagFile> open_tags_from_memory(std::span<const std::uint8_t>,
                                                      std::string_view) noexcept;

  std::unique_ptr<Impl> impl_;
};

// Opens a file; the format is chosen by the extension, then by content. Nothing for a file that
// cannot be opened, is not an audio format the reader knows, or is too damaged to read.
std::optional<TagFile> open_tags(const std::filesystem::path& path) noexcept;

// Same, on bytes held in memory (copied). `file_name` gives the extension ("x.mp3" or ".mp3").
std::optional<TagFile> open_tags_from_memory(std::span<const std::uint8_t> data,
                                             std::string_view file_name) noexcept;

}  // namespace corvane::platform
