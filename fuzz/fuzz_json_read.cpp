// Outside JSON read with its depth bound: whatever it accepts may be copied, compared and written
// without running out of stack.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "util/json_read.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (const auto value = corvane::util::read_json(text)) {
    const auto copy = *value;
    (void)(copy == *value);
    (void)copy.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  }
  (void)corvane::util::read_ordered_json(text);
  return 0;
}
