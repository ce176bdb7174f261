// The Range header parser on arbitrary text: the first 8 bytes are the source's size (its low 16
// bits only, so that sizes stay small enough for ranges to fit), the rest is the header.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "server/range.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const std::uint64_t source_size = data[0] | (std::uint64_t{data[1]} << 8);
  const std::string_view header(reinterpret_cast<const char*>(data + 2), size - 2);
  const auto range = corvane::server::parse_range(header, source_size);
  using Kind = corvane::server::RangeRequest::Kind;
  if (range.kind == Kind::partial && (range.first > range.last || range.last >= source_size)) {
    std::abort();  // a range that does not lie inside the source
  }
  return 0;
}
