// The audio tag reader on arbitrary bytes: the first byte picks the file name's extension (and so
// the reader), the rest is the file. Every operation runs on whatever opens.

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <span>

#include "platform/tag_reader.hpp"

namespace {

constexpr const char* names[] = {"x.mp3", "x.flac", "x.ogg", "x.oga", "x.opus", "x.spx", "x.m4a",
                                 "x.wav", "x.aiff", "x.ape", "x.wv",  "x.mpc",  "x.tta", "x.wma",
                                 "x.mod", "x.s3m",  "x.it",  "x.xm",  "x"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const char* name = names[data[0] % std::size(names)];
  auto file = corvane::platform::open_tags_from_memory(std::span(data + 1, size - 1), name);
  if (!file) return 0;
  const auto tags = file->tags();
  const auto stream = file->stream();
  const auto pictures = file->pictures();
  const auto lyrics = file->lyrics();
  // Touch the results so that nothing is optimised away.
  std::size_t total = tags.size() + stream.summary.size() + pictures.size() + lyrics.values.size();
  for (const auto& picture : pictures) total += picture.data.size();
  return total == std::size_t(-1) ? 1 : 0;
}
