#pragma once
// Audio files through libsndfile: a reader that decodes WAV, FLAC, MP3, headerless 16-bit PCM and
// the other formats the library knows into interleaved samples, and a writer of 16-bit FLAC, WAV
// and constant bit-rate MP3, to a file or to memory. The only place that holds a libsndfile handle.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

struct sf_private_tag;  // libsndfile's SNDFILE

namespace corvane::platform {

// A file that cannot be opened, decoded or written. The message is libsndfile's own text.
class SoundFileError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// "libsndfile-1.2.0": the library's name and version, for the diagnostic.
std::string sndfile_version();

// Headerless PCM: signed 16-bit little-endian, interleaved channels.
struct RawPcm {
  int sample_rate = 44100;
  int channels = 2;
};

// Decodes one file. Not thread-safe; one reader per thread.
class SoundReader {
 public:
  // Throws SoundFileError when the file is missing or its format cannot be decoded (MP4/AAC).
  explicit SoundReader(const std::filesystem::path& path);
  // Reads `path` as headerless PCM of that layout; a trailing partial frame is ignored. Throws
  // SoundFileError when the file is missing or the layout is invalid.
  SoundReader(const std::filesystem::path& path, const RawPcm& raw);
  ~SoundReader();
  SoundReader(SoundReader&&) noexcept;
  SoundReader& operator=(SoundReader&&) noexcept;

  int sample_rate() const noexcept { return sample_rate_; }
  int channels() const noexcept { return channels_; }
  // The frame count the file announces; an estimate for some formats (MP3 from other encoders), so
  // reading may end earlier or later. A FLAC stream that leaves its length open is counted by
  // decoding it once when it is opened.
  std::int64_t frames() const noexcept { return frames_; }
  // libsndfile's SF_FORMAT_* value: container in the high bits, sample encoding in the low ones.
  int format() const noexcept { return format_; }

  // Read up to `out.size() / channels()` frames of interleaved samples; returns the frames read,
  // 0 at the end of the data (or on a decoding error, as the decoder gives nothing more). Floats
  // are at full scale ±1.0; 16-bit samples are clipped, never wrapped. Throws after close().
  std::size_t read_float(std::span<float> out);
  std::size_t read_short(std::span<std::int16_t> out);

  // Moves to `frame` (0 .. frames()). Throws SoundFileError when the decoder cannot get there.
  void seek(std::int64_t frame);

  bool is_open() const noexcept { return file_ != nullptr; }
  // Releases the decoder at once; safe to call more than once.
  void close() noexcept;

 private:
  struct Close {
    void operator()(sf_private_tag* file) const noexcept;
  };
  SoundReader(const std::filesystem::path& path, const RawPcm* raw);
  sf_private_tag* handle() const;
  std::int64_t count_frames() const;

  std::filesystem::path path_;
  std::unique_ptr<sf_private_tag, Close> file_;
  int sample_rate_ = 0;
  int channels_ = 0;
  std::int64_t frames_ = 0;
  int format_ = 0;
  std::vector<float> scratch_;  // float samples on their way to 16 bits
};

// What a SoundWriter produces.
enum class Encoding {
  flac_16,  // FLAC, 16-bit integer samples
  wav_16,   // RIFF WAV, signed 16-bit little-endian PCM
  mp3_cbr,  // MPEG-1 Layer III at a constant bit rate chosen by `compression_level`
};

struct WriteFormat {
  Encoding encoding = Encoding::flac_16;
  int sample_rate = 44100;
  int channels = 2;
  // MP3 only: libsndfile's compression level, 0 (highest bit rate) to 1 (lowest); 0.4 gives
  // 192 kbit/s at 44100 Hz. Write MP3 with write_float: 16-bit stereo writes come out corrupted.
  double compression_level = 0.4;
};

// Writes one file from interleaved samples. The file is complete only after close() returned.
class SoundWriter {
 public:
  // Creates or truncates `path`. Throws SoundFileError (bad rate or channel count, unwritable
  // path).
  SoundWriter(const std::filesystem::path& path, const WriteFormat& format);
  ~SoundWriter();
  SoundWriter(SoundWriter&&) noexcept;
  SoundWriter& operator=(SoundWriter&&) noexcept;

  int channels() const noexcept { return format_.channels; }

  // Writes whole frames (`samples.size()` must be a multiple of channels()). Floats are taken at
  // full scale ±1.0 and must already lie in range. Throws SoundFileError when the write fails.
  void write_float(std::span<const float> samples);
  void write_short(std::span<const std::int16_t> samples);

  // Finishes the file (FLAC's final header). Throws SoundFileError when that fails.
  void close();

 private:
  struct Close {
    void operator()(sf_private_tag* file) const noexcept;
  };
  sf_private_tag* handle() const;

  std::filesystem::path path_;
  WriteFormat format_;
  std::unique_ptr<sf_private_tag, Close> file_;
};

// Writes an encoded stream into memory instead of a file, for a stream that is sent on as it is
// made (the live MP3 relay). The bytes are append-only: when the encoder goes back to rewrite a
// header, that rewrite is dropped, so what take() handed out is never changed afterwards.
// Not thread-safe; one owner.
class MemorySoundWriter {
 public:
  // Throws SoundFileError (bad rate or channel count, a format libsndfile cannot stream).
  explicit MemorySoundWriter(const WriteFormat& format);
  ~MemorySoundWriter();
  MemorySoundWriter(const MemorySoundWriter&) = delete;
  MemorySoundWriter& operator=(const MemorySoundWriter&) = delete;

  int channels() const noexcept { return format_.channels; }

  // As SoundWriter::write_float.
  void write_float(std::span<const float> samples);
  // The encoded bytes produced since the last take(), forgotten here.
  std::string take();
  // Finishes the stream; what the encoder writes while closing is kept for take(). Throws
  // SoundFileError when that fails; safe to call more than once.
  void close();

  // The append-only byte collector behind libsndfile's virtual I/O (sound_file.cpp).
  struct Sink;

 private:
  struct Close {
    void operator()(sf_private_tag* file) const noexcept;
  };
  sf_private_tag* handle() const;

  WriteFormat format_;
  std::unique_ptr<Sink> sink_;  // before file_: the encoder writes into it until it is closed
  std::unique_ptr<sf_private_tag, Close> file_;
};

}  // namespace corvane::platform
