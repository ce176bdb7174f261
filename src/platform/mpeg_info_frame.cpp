#include "platform/mpeg_info_frame.hpp"

#include <string_view>

namespace corvane::platform {

namespace {

std::uint32_t big_endian32(std::span<const std::uint8_t> data, std::size_t at) {
  return (std::uint32_t(data[at]) << 24) | (std::uint32_t(data[at + 1]) << 16) |
         (std::uint32_t(data[at + 2]) << 8) | std::uint32_t(data[at + 3]);
}

bool has_id(std::span<const std::uint8_t> data, std::size_t at, std::string_view id) {
  if (data.size() < at + id.size()) return false;
  for (std::size_t i = 0; i < id.size(); ++i)
    if (data[at + i] != std::uint8_t(id[i])) return false;
  return true;
}

// The extension's 9-character encoder field, printable ASCII only, trailing blanks removed.
std::string encoder_field(std::span<const std::uint8_t> data, std::size_t at) {
  std::string text;
  for (std::size_t i = at; i < at + 9; ++i) {
    if (data[i] < 0x20 || data[i] > 0x7e) break;
    text.push_back(char(data[i]));
  }
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

}  // namespace

MpegInfoFrame parse_mpeg_info_frame(std::span<const std::uint8_t> frame) {
  MpegInfoFrame info;
  if (frame.size() < 4 || frame[0] != 0xff || (frame[1] & 0xe0) != 0xe0) return info;
  const bool mpeg1 = ((frame[1] >> 3) & 0x03) == 0x03;
  const bool mono = ((frame[3] >> 6) & 0x03) == 0x03;
  const int layer = 4 - ((frame[1] >> 1) & 0x03);
  const std::uint64_t frame_samples = layer == 1 ? 384 : (layer == 3 && !mpeg1) ? 576 : 1152;
  // The header follows the side information, whose size depends on the version and channels.
  const std::size_t xing = 4 + (mpeg1 ? (mono ? 17 : 32) : (mono ? 9 : 17));

  if (has_id(frame, 36, "VBRI")) {
    info.mode = "VBR";
    return info;
  }
  const bool vbr = has_id(frame, xing, "Xing");
  if (!vbr && !has_id(frame, xing, "Info")) return info;
  info.mode = vbr ? "VBR" : "CBR";
  if (frame.size() < xing + 8) return info;

  const std::uint32_t flags = big_endian32(frame, xing + 4);
  std::size_t lame = xing + 8;
  if (flags & 0x1) lame += 4;    // frame count
  if (flags & 0x2) lame += 4;    // byte count
  if (flags & 0x4) lame += 100;  // seek table
  if (flags & 0x8) lame += 4;    // quality
  if (frame.size() < lame + 24) return info;
  const std::string encoder = encoder_field(frame, lame);
  if (encoder.size() < 4) return info;
  info.encoder = encoder;
  if (!encoder.starts_with("LAME") && !encoder.starts_with("Lavc") && !encoder.starts_with("Lavf"))
    return info;

  switch (frame[lame + 9] & 0x0f) {
    case 1:
    case 8:
      info.mode = "CBR";
      break;
    case 2:
    case 9:
      info.mode = "ABR";
      break;
    case 3:
    case 4:
    case 5:
    case 6:
      info.mode = "VBR";
      break;
    default:
      break;
  }
  // Gapless length: the frames the header counts (the information frame excluded) less the delay
  // and padding that the encoder recorded (12 bits each, 21 bytes into the extension).
  if (flags & 0x1) {
    const std::uint64_t frames = big_endian32(frame, xing + 8);
    const std::uint64_t delay = (std::uint64_t(frame[lame + 21]) << 4) | (frame[lame + 22] >> 4);
    const std::uint64_t padding = (std::uint64_t(frame[lame + 22] & 0x0f) << 8) | frame[lame + 23];
    if (frames * frame_samples > delay + padding)
      info.samples = frames * frame_samples - delay - padding;
  }
  return info;
}

}  // namespace corvane::platform
