#pragma once
// Console music files: the PSF tag block, the SPC ID666 play time and the VGM/VGZ length.

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace corvane::retro {

// The most of a game music file that is read for its tags.
inline constexpr std::size_t GAME_READ_LIMIT = 32 * 1024 * 1024;
// Longest tag text read after a PSF "[TAG]" marker.
inline constexpr std::size_t PSF_TAG_LIMIT = 50000;
// A ".vgz" is inflated at most this far; a stream that inflates further is cut there.
inline constexpr std::size_t VGZ_INFLATE_LIMIT = 32 * 1024 * 1024;

// Tag name (lower case) -> value; a name given on several lines holds its values joined by "\n".
using PsfTags = std::map<std::string, std::string, std::less<>>;

// The tags of a PSF-family file (PSF, PSF2, USF, GSF, 2SF, NCSF, SSF, DSF and "mini" forms).
// Empty when the bytes have no PSF header or no "[TAG]" block.
PsfTags _psf_tags(std::string_view bytes);

// Play time plus fade of an SPC file's ID666 tag, in seconds; 0 without a readable tag.
double _spc_seconds(std::string_view bytes);

// Length of a VGM file (total plus loop samples at 44.1 kHz), gzip-packed or not; 0 when the
// data is not VGM or its gzip stream is broken.
double _vgm_seconds(std::string_view bytes);

// Inflates a gzip stream (several members allowed) and returns its first `keep` bytes; inflating
// stops after `limit` output bytes. Nothing when the stream is broken or ends early.
std::optional<std::string> gunzip_head(std::string_view compressed, std::size_t keep,
                                       std::size_t limit = VGZ_INFLATE_LIMIT);

}  // namespace corvane::retro
