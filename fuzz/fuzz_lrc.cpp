// LRC text of any bytes: the timed lines come out sorted, never throwing.
#include "covers/lyrics.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto lines = corvane::covers::parse_lrc(text);
  for (std::size_t i = 1; i < lines.size(); ++i)
    if (lines[i].seconds < lines[i - 1].seconds) std::abort();
  return 0;
}
