// The only unit that includes TagLib. FileRef picks the format from the stream's name (extension),
// then from content; the concrete file classes are reached by dynamic_cast for full tag access.

#include "platform/tag_reader.hpp"

#include "platform/image.hpp"

#include <taglib/aifffile.h>
#include <taglib/apefile.h>
#include <taglib/apetag.h>
#include <taglib/asffile.h>
#include <taglib/attachedpictureframe.h>
#include <taglib/fileref.h>
#include <taglib/flacfile.h>
#include <taglib/flacpicture.h>
#include <taglib/id3v2tag.h>
#include <taglib/itfile.h>
#include <taglib/modfile.h>
#include <taglib/mp4file.h>
#include <taglib/mpcfile.h>
#include <taglib/mpegfile.h>
#include <taglib/mpegheader.h>
#include <taglib/oggflacfile.h>
#include <taglib/opusfile.h>
#include <taglib/s3mfile.h>
#include <taglib/speexfile.h>
#include <taglib/synchronizedlyricsframe.h>
#include <taglib/tbytevectorstream.h>
#include <taglib/tpropertymap.h>
#include <taglib/trueaudiofile.h>
#include <taglib/unsynchronizedlyricsframe.h>
#include <taglib/vorbisfile.h>
#include <taglib/wavfile.h>
#include <taglib/wavpackfile.h>
#include <taglib/xiphcomment.h>
#include <taglib/xmfile.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <system_error>

#include "platform/mpeg_info_frame.hpp"
#include "platform/read_ahead_file.hpp"
#include "util/utf8.hpp"

namespace corvane::platform {

namespace {

// A memory stream that reports a file name, so that FileRef can choose the format by extension.
class NamedByteVectorStream : public TagLib::ByteVectorStream {
 public:
  NamedByteVectorStream(const TagLib::ByteVector& data, std::string name)
      : TagLib::ByteVectorStream(data), name_(std::move(name)) {}
  // The pointer refers to name_, which is set once in the constructor, so it stays valid as long
  // as the stream does.
  TagLib::FileName name() const override { return name_.c_str(); }

 private:
  std::string name_;
};

// A file on disk read through ReadAheadFile: the many small reads and seeks of a tag reader are
// answered from a few blocks in memory. Read-only; the write operations do nothing.
class ReadAheadStream : public TagLib::IOStream {
 public:
  // Takes over an already opened file; open_tags passes path.string() as the name, so the
  // extension is there for FileRef to look at.
  ReadAheadStream(ReadAheadFile file, std::string name)
      : file_(std::move(file)), name_(std::move(name)) {}

  TagLib::FileName name() const override { return name_.c_str(); }

  // Returns at most the bytes left before the end and moves the position by what was really read.
  // With a size of 1000 and the position at 900, a request for 512 yields 100 bytes; the next call
  // starts at 1000 and returns an empty vector.
  TagLib::ByteVector readBlock(unsigned long length) override {
    const auto size = file_.size();
    if (position_ >= size || length == 0) return {};
    // The third limit is there because a ByteVector counts its bytes in unsigned int; the cast
    // below must not cut the number short.
    const auto wanted = std::min<std::uint64_t>(
        {length, size - position_, std::numeric_limits<unsigned int>::max()});
    TagLib::ByteVector data(static_cast<unsigned int>(wanted), '\0');
    const auto got = file_.read(position_, {reinterpret_cast<std::uint8_t*>(data.data()),
                                            static_cast<std::size_t>(wanted)});
    // A short read shrinks the block, so the zero filling from the allocation is never mistaken
    // for file content.
    data.resize(static_cast<unsigned int>(got));
    position_ += got;
    return data;
  }

  // IOStream makes these four operations pure virtual, so they have to exist; readOnly() tells
  // TagLib that the stream takes no changes.
  void writeBlock(const TagLib::ByteVector&) override {}
  void insert(const TagLib::ByteVector&, unsigned long, unsigned long) override {}
  void removeBlock(unsigned long, unsigned long) override {}
  void truncate(long) override {}
  bool readOnly() const override { return true; }
  // The stream is built only around a ReadAheadFile that opened successfully, and it keeps that
  // file until it is destroyed.
  bool isOpen() const override { return true; }

  // Offsets count from the start, the current position or the end: -128 from the end of a
  // 1000-byte file gives 872. The check for a negative target matters because the position is
  // unsigned and would otherwise become a huge number. A target past the end is accepted, and
  // readBlock() then returns nothing.
  void seek(long offset, Position from) override {
    long base = 0;
    if (from == Current) base = tell();
    if (from == End) base = length();
    if (offset < 0 && base + offset < 0) return;  // before the start: the position stays
    position_ = static_cast<std::uint64_t>(base + offset);
  }

  long tell() const override { return static_cast<long>(position_); }
  long length() override { return static_cast<long>(file_.size()); }

 private:
  ReadAheadFile file_;
  std::string name_;
  std::uint64_t position_ = 0;
};

// The argument true asks TagLib for UTF-8 rather than Latin-1. Tag text passes through here on its
// way into the results.
std::string utf8(const TagLib::String& text) {
  return util::valid_utf8(text.to8Bit(true));
}

// Copies the data, so a returned picture does not depend on the TagLib file it came from. Empty
// data gives an empty vector.
std::vector<std::uint8_t> bytes(const TagLib::ByteVector& data) {
  return {reinterpret_cast<const std::uint8_t*>(data.data()),
          reinterpret_cast<const std::uint8_t*>(data.data()) + data.size()};
}

// Every tag of a file that carries pictures or lyrics, found once per call.
struct TagSources {
  // All pointers here are borrowed from the open TagLib file. They must not be deleted, nor kept
  // after the TagFile is gone.
  std::vector<TagLib::ID3v2::Tag*> id3v2;
  std::vector<TagLib::Ogg::XiphComment*> xiph;
  std::vector<TagLib::APE::Tag*> ape;
  TagLib::MP4::Tag* mp4 = nullptr;
  // Set for native FLAC only: its pictures are held by the file object itself, next to those that
  // a Xiph comment may carry.
  TagLib::FLAC::File* flac = nullptr;
};

// Finds the concrete class by trying the casts in turn; the first match decides and an unknown
// class gives an empty result. The has...Tag() checks come first because TagLib may hand out a tag
// object even when the file on disk has no such tag.
TagSources tag_sources(TagLib::File* file) {
  using namespace TagLib;
  TagSources s;
  auto add_id3v2 = [&](ID3v2::Tag* tag) {
    if (tag) s.id3v2.push_back(tag);
  };
  auto add_ape = [&](APE::Tag* tag) {
    if (tag) s.ape.push_back(tag);
  };
  if (auto* f = dynamic_cast<MPEG::File*>(file)) {
    if (f->hasID3v2Tag()) add_id3v2(f->ID3v2Tag());
    if (f->hasAPETag()) add_ape(f->APETag());
  } else if (auto* f = dynamic_cast<FLAC::File*>(file)) {
    s.flac = f;
    if (f->hasID3v2Tag()) add_id3v2(f->ID3v2Tag());
    // A native FLAC file can contribute twice, through an ID3v2 tag and through its Xiph comment,
    // so both are collected.
    if (f->hasXiphComment()) s.xiph.push_back(f->xiphComment());
  } else if (auto* f = dynamic_cast<RIFF::WAV::File*>(file)) {
    if (f->hasID3v2Tag()) add_id3v2(f->ID3v2Tag());
  } else if (auto* f = dynamic_cast<RIFF::AIFF::File*>(file)) {
    if (f->hasID3v2Tag()) add_id3v2(f->tag());
  } else if (auto* f = dynamic_cast<TrueAudio::File*>(file)) {
    if (f->hasID3v2Tag()) add_id3v2(f->ID3v2Tag());
  } else if (auto* f = dynamic_cast<APE::File*>(file)) {
    if (f->hasAPETag()) add_ape(f->APETag());
  } else if (auto* f = dynamic_cast<WavPack::File*>(file)) {
    if (f->hasAPETag()) add_ape(f->APETag());
  } else if (auto* f = dynamic_cast<MPC::File*>(file)) {
    if (f->hasAPETag()) add_ape(f->APETag());
  } else if (auto* f = dynamic_cast<MP4::File*>(file)) {
    s.mp4 = f->tag();
  } else if (dynamic_cast<Ogg::File*>(file)) {
    // Ogg::File is the common base of the Vorbis, Opus, Speex and Ogg FLAC readers, so one branch
    // serves them all; the second cast confirms that the tag is a Xiph comment.
    if (auto* xiph = dynamic_cast<Ogg::XiphComment*>(file->tag())) s.xiph.push_back(xiph);
  }
  return s;
}

// The first frame's bit rate (the one every frame states in a constant-rate stream) and its
// information frame. TagLib reads the Xing and Info headers alike, hence the raw bytes.
struct MpegDetails {
  // Stays empty when no valid frame header was found; stream() then keeps the bit rate that TagLib
  // computed.
  std::optional<int> frame_bitrate;  // kbit/s
  MpegInfoFrame info;
};

MpegDetails mpeg_details(TagLib::MPEG::File& file) {
  MpegDetails details;
  // A negative offset means that no MPEG frame was found; the details then stay empty.
  const long first = file.firstFrameOffset();
  if (first < 0) return details;
  // The last argument turns off the check for a following frame, so a stream with a single frame
  // is still described.
  const TagLib::MPEG::Header header(&file, first, false);
  if (header.isValid() && header.bitrate() > 0) details.frame_bitrate = header.bitrate();
  // Reading the header moved the file position, so it has to go back to the frame before the raw
  // bytes are read. Near the end of the file the block may be shorter than 512 bytes, and the
  // parser receives its real size.
  file.seek(first);
  const TagLib::ByteVector frame = file.readBlock(512);
  details.info = parse_mpeg_info_frame(
      {reinterpret_cast<const std::uint8_t*>(frame.data()), std::size_t(frame.size())});
  return details;
}

// ---- codec names and the summary line

void describe_format(TagLib::File* file, StreamInfo& info) {
  using namespace TagLib;
  auto set = [&](std::string codec, std::string container) {
    info.codec = std::move(codec);
    info.container = std::move(container);
  };
  if (auto* f = dynamic_cast<MPEG::File*>(file)) {
    // Without audio properties the layer is taken as 3, so the codec reads "MP3".
    const int layer = f->audioProperties() ? f->audioProperties()->layer() : 3;
    set(layer == 1 ? "MP1" : layer == 2 ? "MP2" : "MP3", "MPEG");
  } else if (dynamic_cast<FLAC::File*>(file)) {
    set("FLAC", "FLAC");
  } else if (dynamic_cast<Ogg::Vorbis::File*>(file)) {
    set("Vorbis", "Ogg");
  } else if (dynamic_cast<Ogg::Opus::File*>(file)) {
    set("Opus", "Ogg");
  } else if (dynamic_cast<Ogg::Speex::File*>(file)) {
    set("Speex", "Ogg");
  } else if (dynamic_cast<Ogg::FLAC::File*>(file)) {
    set("FLAC", "Ogg");
  } else if (auto* f = dynamic_cast<MP4::File*>(file)) {
    const auto* p = f->audioProperties();
    const auto codec = p ? p->codec() : MP4::Properties::Unknown;
    set(codec == MP4::Properties::AAC    ? "AAC"
        : codec == MP4::Properties::ALAC ? "ALAC"
                                         : "MP4",
        "MP4");
  } else if (auto* f = dynamic_cast<ASF::File*>(file)) {
    const auto* p = f->audioProperties();
    // ASF files may name their codec themselves; "WMA" is used only when the name is missing or
    // empty.
    const std::string name = p ? utf8(p->codecName()) : std::string();
    set(name.empty() ? "WMA" : name, "ASF");
  } else if (auto* f = dynamic_cast<RIFF::WAV::File*>(file)) {
    // Missing properties give 0, which like any code not listed below leaves the general name
    // "WAV".
    const int format = f->audioProperties() ? f->audioProperties()->format() : 0;
    std::string codec = "WAV";
    switch (format) {
      case 0x0001:
      case 0xfffe:
        codec = "PCM";
        break;
      case 0x0003:
        codec = "PCM float";
        break;
      case 0x0002:
      case 0x0011:
        codec = "ADPCM";
        break;
      case 0x0006:
        codec = "A-law";
        break;
      case 0x0007:
        codec = "µ-law";
        break;
      case 0x0055:
        codec = "MP3";
        break;
      default:
        break;
    }
    set(codec, "WAV");
  } else if (auto* f = dynamic_cast<RIFF::AIFF::File*>(file)) {
    const auto* p = f->audioProperties();
    std::string codec = "PCM";
    // Only AIFF-C carries a compression name. The text "not compressed" means plain samples, so
    // such a file keeps "PCM" like an ordinary AIFF.
    if (p && p->isAiffC()) {
      const std::string name = utf8(p->compressionName());
      if (!name.empty() && name != "not compressed") codec = name;
    }
    set(codec, "AIFF");
  } else if (dynamic_cast<APE::File*>(file)) {
    set("Monkey's Audio", "APE");
  } else if (dynamic_cast<WavPack::File*>(file)) {
    set("WavPack", "WavPack");
  } else if (dynamic_cast<MPC::File*>(file)) {
    set("Musepack", "MPC");
  } else if (dynamic_cast<TrueAudio::File*>(file)) {
    set("TTA", "TTA");
  } else if (dynamic_cast<IT::File*>(file)) {
    set("IT", "IT");
  } else if (dynamic_cast<XM::File*>(file)) {
    set("XM", "XM");
  } else if (dynamic_cast<S3M::File*>(file)) {
    set("S3M", "S3M");
  } else if (dynamic_cast<Mod::File*>(file)) {
    set("MOD", "MOD");
  }
}

// 44100 gives "44.1", 48000 "48", 22050 "22.05".
std::string khz(int hertz) {
  char text[32];
  // Three decimals show whole hertz exactly. The zeros are then cut from the right, and the
  // decimal point stops the loop: 10000 goes from "10.000" to "10." to "10", so zeros before the
  // point are never lost.
  std::snprintf(text, sizeof text, "%.3f", hertz / 1000.0);
  std::string s = text;
  while (s.back() == '0') s.pop_back();
  if (s.back() == '.') s.pop_back();
  return s;
}

// Joins only the values that are known, so a missing one leaves no empty place between separators.
// A typical result is "MP3 · 192 kbit/s CBR · 44.1 kHz · stereo", where the bit depth is absent.
std::string summary_line(const StreamInfo& info) {
  std::vector<std::string> parts;
  if (!info.codec.empty()) parts.push_back(info.codec);
  if (info.bitrate) {
    std::string rate = std::to_string(*info.bitrate) + " kbit/s";
    if (info.bitrate_mode) rate += " " + *info.bitrate_mode;
    parts.push_back(rate);
  }
  if (info.sample_rate) parts.push_back(khz(*info.sample_rate) + " kHz");
  if (info.bits) parts.push_back(std::to_string(*info.bits) + " bits");
  if (info.channels) {
    parts.push_back(*info.channels == 1   ? std::string("mono")
                    : *info.channels == 2 ? std::string("stereo")
                                          : std::to_string(*info.channels) + " ch");
  }
  std::string line;
  for (const auto& part : parts) {
    if (!line.empty()) line += " · ";
    line += part;
  }
  return line;
}

// Bits per sample and the exact sample count, for the formats that store them.
void lossless_details(TagLib::AudioProperties* p, StreamInfo& info,
                      std::optional<unsigned long long>& frames) {
  using namespace TagLib;
  // Zero means "not stated" for either value and leaves the earlier content alone, so callers can
  // tell unknown from known.
  auto take = [&](int bits, unsigned long long count) {
    if (bits > 0) info.bits = bits;
    if (count > 0) frames = count;
  };
  if (auto* q = dynamic_cast<FLAC::Properties*>(p)) {  // native FLAC and Ogg FLAC
    take(q->bitsPerSample(), q->sampleFrames());
  } else if (auto* q = dynamic_cast<RIFF::WAV::Properties*>(p)) {
    take(q->bitsPerSample(), q->sampleFrames());
  } else if (auto* q = dynamic_cast<RIFF::AIFF::Properties*>(p)) {
    take(q->bitsPerSample(), q->sampleFrames());
  } else if (auto* q = dynamic_cast<WavPack::Properties*>(p)) {
    take(q->bitsPerSample(), q->sampleFrames());
  } else if (auto* q = dynamic_cast<APE::Properties*>(p)) {
    take(q->bitsPerSample(), q->sampleFrames());
  } else if (auto* q = dynamic_cast<TrueAudio::Properties*>(p)) {
    take(q->bitsPerSample(), q->sampleFrames());
  } else if (auto* q = dynamic_cast<MP4::Properties*>(p)) {
    // Bits per sample mean something for ALAC but not for lossy AAC. The count of 0 leaves
    // `frames` empty, so stream() takes the length from the milliseconds instead.
    if (q->codec() == MP4::Properties::ALAC) take(q->bitsPerSample(), 0);
  }
}

// Empty values are passed over, so a blank first entry does not hide a later one that has text.
std::optional<std::string> first_property(const TagLib::PropertyMap& map, const char* key) {
  const auto it = map.find(key);
  if (it == map.end()) return std::nullopt;
  for (const auto& value : it->second) {
    std::string text = utf8(value);
    if (!text.empty()) return text;
  }
  return std::nullopt;
}

}  // namespace

// ---- TagFile

struct TagFile::Impl {
  // TagLib does not take ownership of a stream given to FileRef, so it is owned here. Being on the
  // heap, it keeps its address when the Impl is moved, and the reader's pointer to it stays good.
  std::unique_ptr<TagLib::IOStream> stream;
  TagLib::FileRef ref;  // destroyed before the stream it reads

  // Not null in an opened TagFile, because open_stream() returns an Impl only for a reference that
  // recognised() accepted.
  TagLib::File* file() const { return ref.file(); }
};

TagFile::TagFile(std::unique_ptr<Impl> impl) noexcept : impl_(std::move(impl)) {}
// These members are defaulted here, where Impl is complete, because the unique_ptr needs the full
// type to delete it.
TagFile::TagFile(TagFile&&) noexcept = default;
TagFile& TagFile::operator=(TagFile&&) noexcept = default;
TagFile::~TagFile() = default;

// Keys are lower-cased for lookup, and values are appended, so keys that become equal share one
// list in reading order.
TagMap TagFile::tags() {
  TagMap result;
  try {
    const TagLib::PropertyMap map = impl_->file()->properties();
    for (const auto& [key, values] : map) {
      auto& list = result[util::ascii_lower(utf8(key))];
      for (const auto& value : values) list.push_back(utf8(value));
    }
  } catch (...) {
    // What was read so far stands.
  }
  return result;
}

// Works from general to specific: TagLib's properties first, then the MPEG information frame,
// which may replace the rate and length, then the fallbacks for the encoder. An exception ends
// this early but keeps the fields already set.
StreamInfo TagFile::stream() {
  StreamInfo info;
  try {
    TagLib::File* file = impl_->file();
    describe_format(file, info);
    if (auto* p = file->audioProperties()) {
      // TagLib reports 0 for what it does not know; such values stay unset instead of appearing as
      // real ones.
      if (p->sampleRate() > 0) info.sample_rate = p->sampleRate();
      if (p->channels() > 0) info.channels = p->channels();
      if (p->bitrate() > 0) info.bitrate = p->bitrate();
      std::optional<unsigned long long> frames;
      lossless_details(p, info, frames);
      if (frames && info.sample_rate) {
        // The sample count gives a finer length than whole milliseconds: 441000 frames at 44100 Hz
        // are exactly 10 s. The cast keeps the division from dropping the fraction, and the rate
        // is above zero because it was only stored when positive.
        info.length = double(*frames) / *info.sample_rate;
      } else if (p->lengthInMilliseconds() > 0) {
        info.length = p->lengthInMilliseconds() / 1000.0;
      }
      if (auto* vorbis = dynamic_cast<TagLib::Vorbis::Properties*>(p)) {
        const int nominal = vorbis->bitrateNominal();
        // Vorbis counts as constant only when the nominal, minimum and maximum rates are all the
        // same positive number; if one of them is unset or differs, the mode is VBR.
        const bool fixed = nominal > 0 && vorbis->bitrateMaximum() == nominal &&
                           vorbis->bitrateMinimum() == nominal;
        info.bitrate_mode = fixed ? "CBR" : "VBR";
      }
    }
    if (auto* mpeg = dynamic_cast<TagLib::MPEG::File*>(file)) {
      const MpegDetails mpeg_info = mpeg_details(*mpeg);
      info.bitrate_mode = mpeg_info.info.mode;
      info.encoder = mpeg_info.info.encoder;
      // The average that TagLib derives from the stream size is off by the padding frames of a
      // short file; a constant rate is the one every frame states.
      if (info.bitrate_mode == "CBR" && mpeg_info.frame_bitrate)
        info.bitrate = mpeg_info.frame_bitrate;
      // A sample count from the information frame takes precedence over the length set above:
      // 1323000 samples at 44100 Hz give 30 s.
      if (mpeg_info.info.samples && info.sample_rate)
        info.length = double(*mpeg_info.info.samples) / *info.sample_rate;
    }
    // The encoder comes from the first source that has one: the MPEG information frame, the
    // ENCODER property, ENCODING, the MP4 tool item, then the Xiph vendor string.
    if (!info.encoder) {
      const TagLib::PropertyMap map = file->properties();
      info.encoder = first_property(map, "ENCODER");
      if (!info.encoder) info.encoder = first_property(map, "ENCODING");
    }
    const TagSources sources = tag_sources(file);
    if (!info.encoder && sources.mp4) {
      // The byte \251 is the © sign in Latin-1 and not valid UTF-8 on its own, so the encoding is
      // named explicitly. A missing item gives an empty list, which the next check catches.
      const TagLib::StringList tool =
          sources.mp4->item(TagLib::String("\251too", TagLib::String::Latin1)).toStringList();
      if (!tool.isEmpty() && !tool.front().isEmpty()) info.encoder = utf8(tool.front());
    }
    for (auto* xiph : sources.xiph) {
      if (info.encoder) break;
      const std::string vendor = utf8(xiph->vendorID());
      if (!vendor.empty()) info.encoder = vendor;
    }
  } catch (...) {
    // What was read so far stands.
  }
  // Built last and outside the try block, so it reflects the corrected values and exists even
  // after a failed read.
  info.summary = summary_line(info);
  return info;
}

// Gathers pictures in a fixed order: ID3v2, FLAC blocks, Xiph comments, MP4. Nothing is compared,
// so a cover stored in two tags is returned twice.
std::vector<Picture> TagFile::pictures() {
  using namespace TagLib;
  std::vector<Picture> result;
  try {
    const TagSources sources = tag_sources(impl_->file());
    for (auto* tag : sources.id3v2) {
      for (auto* frame : tag->frameList("APIC")) {
        // The frame list holds base-class pointers, and a frame that TagLib did not parse as a
        // picture is skipped by the failed cast.
        if (auto* apic = dynamic_cast<ID3v2::AttachedPictureFrame*>(frame)) {
          result.push_back({bytes(apic->picture()), utf8(apic->mimeType()), int(apic->type()),
                            utf8(apic->description())});
        }
      }
    }
    // FLAC picture blocks and pictures in Xiph comments share one TagLib type, so both lists go
    // through this helper.
    auto add_flac = [&](const List<FLAC::Picture*>& list) {
      for (const auto* picture : list) {
        if (!picture) continue;
        result.push_back({bytes(picture->data()), utf8(picture->mimeType()), int(picture->type()),
                          utf8(picture->description())});
      }
    };
    if (sources.flac) add_flac(sources.flac->pictureList());
    for (auto* xiph : sources.xiph) add_flac(xiph->pictureList());
    if (sources.mp4 && sources.mp4->contains("covr")) {
      for (const auto& art : sources.mp4->item("covr").toCoverArtList()) {
        const ByteVector& data = art.data();
        // The type is taken from the image bytes. The general "application/octet-stream" says
        // nothing about the image, so it is turned into an empty string. MP4 art has neither a
        // picture role nor a description, hence the empty last two fields.
        std::string mime = sniff_image_mime(std::string_view(data.data(), data.size()));
        if (mime == "application/octet-stream") mime.clear();
        result.push_back({bytes(data), mime, std::nullopt, {}});
      }
    }
  } catch (...) {
    // What was read so far stands.
  }
  return result;
}

// Fills three separate lists: `unsynced` from USLT frames, `synced` from SYLT frames, and `values`
// from plain text fields in Xiph, APE and MP4 tags, each stored with the key it came from.
Lyrics TagFile::lyrics() {
  using namespace TagLib;
  Lyrics result;
  try {
    const TagSources sources = tag_sources(impl_->file());
    for (auto* tag : sources.id3v2) {
      for (auto* frame : tag->frameList("USLT")) {
        if (auto* uslt = dynamic_cast<ID3v2::UnsynchronizedLyricsFrame*>(frame)) {
          // The language is a short code held as raw bytes, not as a TagLib string, so it is
          // decoded as Latin-1 first.
          result.unsynced.push_back({utf8(String(uslt->language(), String::Latin1)),
                                     utf8(uslt->description()), utf8(uslt->text())});
        }
      }
      for (auto* frame : tag->frameList("SYLT")) {
        auto* sylt = dynamic_cast<ID3v2::SynchronizedLyricsFrame*>(frame);
        if (!sylt) continue;
        SyncedLyrics synced;
        synced.language = utf8(String(sylt->language(), String::Latin1));
        synced.description = utf8(sylt->description());
        // The entry times below are copied without conversion, so their unit is known only through
        // this format. Any other value leaves the field at its initial state.
        switch (sylt->timestampFormat()) {
          case ID3v2::SynchronizedLyricsFrame::AbsoluteMpegFrames:
            synced.format = TimestampFormat::mpeg_frames;
            break;
          case ID3v2::SynchronizedLyricsFrame::AbsoluteMilliseconds:
            synced.format = TimestampFormat::milliseconds;
            break;
          default:
            break;
        }
        for (const auto& entry : sylt->synchedText())
          synced.lines.push_back({utf8(entry.text), entry.time});
        result.synced.push_back(std::move(synced));
      }
    }
    // Compares in upper case, so "Lyrics" and "LYRICS" both match; the results store the
    // upper-case key as well.
    auto is_lyrics_key = [](const String& key) {
      const String upper = key.upper();
      return upper == "LYRICS" || upper == "UNSYNCEDLYRICS";
    };
    for (auto* xiph : sources.xiph) {
      for (const auto& [key, values] : xiph->fieldListMap()) {
        if (!is_lyrics_key(key)) continue;
        for (const auto& value : values) result.values.push_back({utf8(key.upper()), utf8(value)});
      }
    }
    for (auto* ape : sources.ape) {
      for (const auto& [key, item] : ape->itemListMap()) {
        // APE items can also hold binary data or locators, which are not lyrics even under a
        // matching key.
        if (!is_lyrics_key(key) || item.type() != APE::Item::Text) continue;
        for (const auto& value : item.values())
          result.values.push_back({utf8(key.upper()), utf8(value)});
      }
    }
    const String lyr("\251lyr", String::Latin1);
    if (sources.mp4 && sources.mp4->contains(lyr)) {
      for (const auto& value : sources.mp4->item(lyr).toStringList())
        result.values.push_back({"©lyr", utf8(value)});
    }
  } catch (...) {
    // What was read so far stands.
  }
  return result;
}

// ---- opening

namespace {

// Used for FileRef and for each reader chosen by content, so the detail of the audio properties
// does not depend on how the reader was found.
constexpr auto read_style = TagLib::AudioProperties::Accurate;

// Some readers accept data without any frame (an empty file passes as an MPEG stream): a file
// counts as recognised when it has an audio stream or at least one tag value.
bool recognised(const TagLib::FileRef& ref) {
  // The order matters: file() may be used only once the reference is known not to be null.
  if (ref.isNull() || !ref.file()->isValid()) return false;
  const auto* audio = ref.file()->audioProperties();
  // The tags are looked at only when there is no usable sample rate, so a file with tags but no
  // audio still opens.
  return (audio && audio->sampleRate() > 0) || !ref.file()->properties().isEmpty();
}

// The reader chosen from the first bytes, for a file whose extension named a reader that found
// nothing in it. Same order as TagLib's own detection.
TagLib::File* reader_by_content(TagLib::IOStream* stream) {
  using namespace TagLib;
  // Each test reads from the stream and moves its position, so every one has to start again from
  // the beginning.
  auto is = [stream](bool (*supported)(IOStream*)) {
    stream->seek(0);
    return supported(stream);
  };
  if (is(MPEG::File::isSupported))
    return new MPEG::File(stream, ID3v2::FrameFactory::instance(), true, read_style);
  if (is(Ogg::Vorbis::File::isSupported)) return new Ogg::Vorbis::File(stream, true, read_style);
  if (is(Ogg::FLAC::File::isSupported)) return new Ogg::FLAC::File(stream, true, read_style);
  if (is(FLAC::File::isSupported))
    return new FLAC::File(stream, ID3v2::FrameFactory::instance(), true, read_style);
  if (is(MPC::File::isSupported)) return new MPC::File(stream, true, read_style);
  if (is(WavPack::File::isSupported)) return new WavPack::File(stream, true, read_style);
  if (is(Ogg::Speex::File::isSupported)) return new Ogg::Speex::File(stream, true, read_style);
  if (is(Ogg::Opus::File::isSupported)) return new Ogg::Opus::File(stream, true, read_style);
  if (is(TrueAudio::File::isSupported)) return new TrueAudio::File(stream, true, read_style);
  if (is(MP4::File::isSupported)) return new MP4::File(stream, true, read_style);
  if (is(ASF::File::isSupported)) return new ASF::File(stream, true, read_style);
  if (is(RIFF::AIFF::File::isSupported)) return new RIFF::AIFF::File(stream, true, read_style);
  if (is(RIFF::WAV::File::isSupported)) return new RIFF::WAV::File(stream, true, read_style);
  if (is(APE::File::isSupported)) return new APE::File(stream, true, read_style);
  // The tracker formats IT, XM, S3M and MOD have no test in this list; data that matches nothing
  // makes open_stream() give up.
  return nullptr;
}

// Owns the stream throughout. On failure the local FileRef is destroyed before the parameter, so
// the reader never outlives its stream. As an example, a FLAC file named song.wav fails
// recognised() with the WAV reader and is then opened through reader_by_content().
std::optional<TagFile::Impl> open_stream(std::unique_ptr<TagLib::IOStream> stream) {
  // By extension first, then (inside FileRef) by content when the extension names no reader.
  TagLib::FileRef ref(stream.get(), true, read_style);
  if (!recognised(ref)) {
    ref = TagLib::FileRef();  // release the first reader before another one reads the stream
    TagLib::File* by_content = reader_by_content(stream.get());
    if (!by_content) return std::nullopt;
    // FileRef takes ownership of the reader created with new. The result is checked again, since
    // matching first bytes do not prove that there is a stream or a tag behind them.
    ref = TagLib::FileRef(by_content);
    if (!recognised(ref)) return std::nullopt;
  }
  return TagFile::Impl{std::move(stream), std::move(ref)};
}

}  // namespace

// Every failure, whether a missing file, an unknown format or an exception, ends as an empty
// optional, which also keeps the noexcept promise.
std::optional<TagFile> open_tags(const std::filesystem::path& path) noexcept {
  try {
    // Only regular files: opening a FIFO or a device would block or read forever.
    auto file = ReadAheadFile::open(path);
    if (!file) return std::nullopt;
    auto impl = open_stream(std::make_unique<ReadAheadStream>(std::move(*file), path.string()));
    if (!impl) return std::nullopt;
    return TagFile(std::make_unique<TagFile::Impl>(std::move(*impl)));
  } catch (...) {
    return std::nullopt;
  }
}

std::optional<TagFile> open_tags_from_memory(std::span<const std::uint8_t> data,
                                             std::string_view file_name) noexcept {
  try {
    // TagLib sizes its buffers with unsigned int.
    if (data.size() > std::numeric_limits<unsigned int>::max()) return std::nullopt;
    // ByteVector copies the bytes, so the caller's buffer may be released as soon as this function
    // returns.
    const TagLib::ByteVector copy(reinterpret_cast<const char*>(data.data()),
                                  static_cast<unsigned int>(data.size()));
    std::string name(file_name);
    // Gives a bare extension a stem: ".mp3" becomes "memory.mp3", while "song.flac" stays as it
    // is. An empty name becomes "memory", which has no extension, so the format has to be found
    // from the content.
    if (name.empty() || name.front() == '.') name = "memory" + name;
    auto impl = open_stream(std::make_unique<NamedByteVectorStream>(copy, std::move(name)));
    if (!impl) return std::nullopt;
    return TagFile(std::make_unique<TagFile::Impl>(std::move(*impl)));
  } catch (...) {
    return std::nullopt;
  }
}

}  // namespace corvane::platform
