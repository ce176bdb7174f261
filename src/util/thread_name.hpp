#pragma once
// Names the calling thread as tools (top, gdb, sanitizer reports) show it.

#include <string_view>

namespace corvane::util {

// Names longer than 15 bytes are cut to the first 15. Failures are ignored.
void name_this_thread(std::string_view name) noexcept;

}  // namespace corvane::util
