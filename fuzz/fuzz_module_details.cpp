// openmpt123's information output of any bytes: rows and at most 256 message lines of at most 120
// characters.
#include "retro/info_sheet.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view output(reinterpret_cast<const char*>(data), size);
  const auto details = corvane::retro::parse_module_details(output);
  if (details.lines.size() > 256) std::abort();
  for (const auto& line : details.lines)
    if (line.size() > 120 * 4) std::abort();
  return 0;
}
