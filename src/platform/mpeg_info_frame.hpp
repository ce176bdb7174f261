#pragma once
// The information frame that encoders put first in an MPEG audio stream: the "Xing" header
// (variable bit rate), the "Info" header (its constant-rate twin, same layout), the "VBRI" header,
// and the LAME extension behind Xing/Info with the exact bit-rate method, the encoder's name, delay
// and padding.

#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace corvane::platform {

struct MpegInfoFrame {
  std::optional<std::string> mode;       // "CBR", "VBR" or "ABR"
  std::optional<std::string> encoder;    // the extension's 9-character field, e.g. "LAME3.100"
  std::optional<std::uint64_t> samples;  // exact count, without the encoder's delay and padding
};

// Reads the frame starting at `frame[0]` (its 4-byte header first); any bytes are safe: what is not
// there or does not fit stays absent.
MpegInfoFrame parse_mpeg_info_frame(std::span<const std::uint8_t> frame);

}  // namespace corvane::platform
