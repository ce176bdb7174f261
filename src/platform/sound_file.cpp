#include "platform/sound_file.hpp"

#include <sndfile.h>

#include <fmt/format.h>

#include <cmath>
#include <utility>
#include <vector>

namespace corvane::platform {
namespace {

// libsndfile's text for the last failure on `file` (or of the last failed open when null).
std::string sndfile_message(SNDFILE* file) {
  const char* text = sf_strerror(file);
  return text != nullptr && *text != '\0' ? text : "unknown libsndfile error";
}

int sndfile_format(Encoding encoding) {
  switch (encoding) {
    case Encoding::flac_16:
      return SF_FORMAT_FLAC | SF_FORMAT_PCM_16;
    case Encoding::wav_16:
      return SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    case Encoding::mp3_cbr:
      return SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III;
  }
  throw SoundFileError("unknown encoding");
}

std::size_t whole_frames(std::size_t samples, int channels) {
  if (samples % static_cast<std::size_t>(channels) != 0)
    throw SoundFileError(
        fmt::format("{} samples are not whole frames of {} channels", samples, channels));
  return samples / static_cast<std::size_t>(channels);
}

SF_INFO write_info(const WriteFormat& format) {
  SF_INFO info{};
  info.samplerate = format.sample_rate;
  info.channels = format.channels;
  info.format = sndfile_format(format.encoding);
  if (format.channels <= 0 || format.sample_rate <= 0 || !sf_format_check(&info))
    throw SoundFileError(fmt::format("cannot write {} channels at {} Hz in this format",
                                     format.channels, format.sample_rate));
  return info;
}

// The settings a writer needs before its first samples.
void configure_encoder(SNDFILE* file, const WriteFormat& format) {
  if (format.encoding == Encoding::mp3_cbr) {
    // The level must come first: libsndfile refuses the bit-rate mode the other way round.
    double level = format.compression_level;
    int mode = SF_BITRATE_MODE_CONSTANT;
    if (sf_command(file, SFC_SET_COMPRESSION_LEVEL, &level, sizeof level) != SF_TRUE ||
        sf_command(file, SFC_SET_BITRATE_MODE, &mode, sizeof mode) != SF_TRUE)
      throw SoundFileError(fmt::format("cannot set MP3 compression level {} at a constant rate: {}",
                                       level, sndfile_message(file)));
    return;
  }
  // The FLAC encoder starts at the first write; without this a file closed without samples would
  // be left empty, which no reader recognises.
  sf_command(file, SFC_UPDATE_HEADER_NOW, nullptr, 0);
}

}  // namespace

std::string sndfile_version() {
  return sf_version_string();
}

// Reader.

void SoundReader::Close::operator()(sf_private_tag* file) const noexcept {
  sf_close(file);
}

SoundReader::SoundReader(const std::filesystem::path& path) : SoundReader(path, nullptr) {}

SoundReader::SoundReader(const std::filesystem::path& path, const RawPcm& raw)
    : SoundReader(path, &raw) {}

SoundReader::SoundReader(const std::filesystem::path& path, const RawPcm* raw) : path_(path) {
  SF_INFO info{};
  if (raw != nullptr) {
    if (raw->sample_rate <= 0 || raw->channels <= 0)
      throw SoundFileError(
          fmt::format("raw PCM of {} channels at {} Hz", raw->channels, raw->sample_rate));
    info.samplerate = raw->sample_rate;
    info.channels = raw->channels;
    info.format = SF_FORMAT_RAW | SF_FORMAT_PCM_16 | SF_ENDIAN_LITTLE;
  }
  SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
  if (file == nullptr) throw SoundFileError(sndfile_message(nullptr));
  file_.reset(file);
  if (info.channels <= 0 || info.samplerate <= 0)
    throw SoundFileError(fmt::format("{} channels at {} Hz", info.channels, info.samplerate));
  sample_rate_ = info.samplerate;
  channels_ = info.channels;
  frames_ = info.frames < 0 ? 0 : info.frames;
  format_ = info.format;
  // Decoded values beyond full scale saturate instead of wrapping when read as 16 bits.
  sf_command(file, SFC_SET_CLIPPING, nullptr, SF_TRUE);
  // A FLAC stream whose header leaves the length open (0 samples) reads as SF_COUNT_MAX frames:
  // count them once by decoding, so that frames() is always a count.
  if (frames_ == SF_COUNT_MAX) frames_ = count_frames();
}

std::int64_t SoundReader::count_frames() const {
  // A second decoder: such a stream cannot always seek back once it has been read to its end.
  SF_INFO info{};
  SNDFILE* file = sf_open(path_.c_str(), SFM_READ, &info);
  if (file == nullptr) throw SoundFileError(sndfile_message(nullptr));
  const std::unique_ptr<SNDFILE, Close> counter(file);
  std::vector<float> block(16384 * static_cast<std::size_t>(channels_));
  const auto frames = static_cast<sf_count_t>(16384);
  std::int64_t total = 0;
  for (sf_count_t got; (got = sf_readf_float(file, block.data(), frames)) > 0;) total += got;
  return total;
}

SoundReader::~SoundReader() = default;
SoundReader::SoundReader(SoundReader&&) noexcept = default;
SoundReader& SoundReader::operator=(SoundReader&&) noexcept = default;

sf_private_tag* SoundReader::handle() const {
  if (!file_) throw SoundFileError(fmt::format("{} is closed", path_.filename().string()));
  return file_.get();
}

std::size_t SoundReader::read_float(std::span<float> out) {
  SNDFILE* file = handle();
  const auto frames = static_cast<sf_count_t>(out.size() / static_cast<std::size_t>(channels_));
  if (frames == 0) return 0;
  const sf_count_t got = sf_readf_float(file, out.data(), frames);
  return got > 0 ? static_cast<std::size_t>(got) : 0;
}

std::size_t SoundReader::read_short(std::span<std::int16_t> out) {
  SNDFILE* file = handle();
  const auto frames = static_cast<sf_count_t>(out.size() / static_cast<std::size_t>(channels_));
  if (frames == 0) return 0;
  const int encoding = format_ & SF_FORMAT_SUBMASK;
  if (encoding == SF_FORMAT_FLOAT || encoding == SF_FORMAT_DOUBLE) {
    // libsndfile hands float samples to integer reads unscaled (0.5 becomes 0) or scaled by the
    // file's peak; convert them here at 32768 per 1.0 instead, saturating.
    scratch_.resize(static_cast<std::size_t>(frames) * static_cast<std::size_t>(channels_));
    const std::size_t got = read_float(scratch_);
    for (std::size_t i = 0; i < got * static_cast<std::size_t>(channels_); ++i) {
      const float value = scratch_[i] * 32768.0f;
      out[i] = std::isnan(value)    ? std::int16_t{0}
               : value >= 32767.0f  ? std::int16_t{32767}
               : value <= -32768.0f ? std::int16_t{-32768}
                                    : static_cast<std::int16_t>(std::lrint(value));
    }
    return got;
  }
  const sf_count_t got = sf_readf_short(file, out.data(), frames);
  return got > 0 ? static_cast<std::size_t>(got) : 0;
}

void SoundReader::seek(std::int64_t frame) {
  SNDFILE* file = handle();
  if (sf_seek(file, frame, SEEK_SET) < 0)
    throw SoundFileError(fmt::format("seek to frame {}: {}", frame, sndfile_message(file)));
}

void SoundReader::close() noexcept {
  file_.reset();
}

// Writer.

void SoundWriter::Close::operator()(sf_private_tag* file) const noexcept {
  sf_close(file);
}

SoundWriter::SoundWriter(const std::filesystem::path& path, const WriteFormat& format)
    : path_(path), format_(format) {
  SF_INFO info = write_info(format);
  SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
  if (file == nullptr) throw SoundFileError(sndfile_message(nullptr));
  file_.reset(file);
  configure_encoder(file, format);
}

SoundWriter::~SoundWriter() = default;
SoundWriter::SoundWriter(SoundWriter&&) noexcept = default;
SoundWriter& SoundWriter::operator=(SoundWriter&&) noexcept = default;

sf_private_tag* SoundWriter::handle() const {
  if (!file_) throw SoundFileError(fmt::format("{} is closed", path_.filename().string()));
  return file_.get();
}

void SoundWriter::write_float(std::span<const float> samples) {
  SNDFILE* file = handle();
  const auto frames = static_cast<sf_count_t>(whole_frames(samples.size(), format_.channels));
  if (frames == 0) return;
  if (sf_writef_float(file, samples.data(), frames) != frames)
    throw SoundFileError(sndfile_message(file));
}

void SoundWriter::write_short(std::span<const std::int16_t> samples) {
  SNDFILE* file = handle();
  const auto frames = static_cast<sf_count_t>(whole_frames(samples.size(), format_.channels));
  if (frames == 0) return;
  if (sf_writef_short(file, samples.data(), frames) != frames)
    throw SoundFileError(sndfile_message(file));
}

void SoundWriter::close() {
  if (!file_) return;
  SNDFILE* file = file_.release();
  if (const int code = sf_close(file); code != 0) throw SoundFileError(sf_error_number(code));
}

// Memory writer.

// Append-only: a write at or beyond the end appends and grows the total; a write before it (the
// encoder rewriting a header it already wrote) only moves the position. Reading gives nothing.
struct MemorySoundWriter::Sink {
  std::string pending;      // written since the last take()
  sf_count_t position = 0;  // where the next write goes
  sf_count_t total = 0;     // bytes written in all

  static Sink& of(void* user) { return *static_cast<Sink*>(user); }

  static sf_count_t length(void* user) { return of(user).total; }

  static sf_count_t seek(sf_count_t offset, int whence, void* user) {
    Sink& sink = of(user);
    sf_count_t base = 0;
    if (whence == SEEK_CUR)
      base = sink.position;
    else if (whence == SEEK_END)
      base = sink.total;
    const sf_count_t target = base + offset;
    if (target < 0) return -1;
    sink.position = target;
    return target;
  }

  static sf_count_t read(void*, sf_count_t, void*) { return 0; }

  static sf_count_t write(const void* data, sf_count_t count, void* user) {
    Sink& sink = of(user);
    if (count <= 0) return 0;
    const auto* bytes = static_cast<const char*>(data);
    const sf_count_t end = sink.position + count;
    if (end > sink.total) {
      // Only the part past the total is new; a write straddling it keeps its tail.
      const sf_count_t skip = sink.total > sink.position ? sink.total - sink.position : 0;
      if (sink.position > sink.total)
        sink.pending.append(static_cast<std::size_t>(sink.position - sink.total), '\0');
      sink.pending.append(bytes + skip, static_cast<std::size_t>(count - skip));
      sink.total = end;
    }
    sink.position = end;
    return count;
  }

  static sf_count_t tell(void* user) { return of(user).position; }
};

void MemorySoundWriter::Close::operator()(sf_private_tag* file) const noexcept {
  sf_close(file);
}

MemorySoundWriter::MemorySoundWriter(const WriteFormat& format)
    : format_(format), sink_(std::make_unique<Sink>()) {
  SF_INFO info = write_info(format);
  static SF_VIRTUAL_IO io{&Sink::length, &Sink::seek, &Sink::read, &Sink::write, &Sink::tell};
  SNDFILE* file = sf_open_virtual(&io, SFM_WRITE, &info, sink_.get());
  if (file == nullptr) throw SoundFileError(sndfile_message(nullptr));
  file_.reset(file);
  configure_encoder(file, format);
}

MemorySoundWriter::~MemorySoundWriter() = default;

sf_private_tag* MemorySoundWriter::handle() const {
  if (!file_) throw SoundFileError("the stream is closed");
  return file_.get();
}

void MemorySoundWriter::write_float(std::span<const float> samples) {
  SNDFILE* file = handle();
  const auto frames = static_cast<sf_count_t>(whole_frames(samples.size(), format_.channels));
  if (frames == 0) return;
  if (sf_writef_float(file, samples.data(), frames) != frames)
    throw SoundFileError(sndfile_message(file));
}

std::string MemorySoundWriter::take() {
  return std::exchange(sink_->pending, std::string());
}

void MemorySoundWriter::close() {
  if (!file_) return;
  SNDFILE* file = file_.release();
  if (const int code = sf_close(file); code != 0) throw SoundFileError(sf_error_number(code));
}

}  // namespace corvane::platform
