/*
 * Reads the system clock and formats times as local text.
 */
#include "util/time.hpp"

#include <chrono>
#include <cmath>
#include <ctime>

namespace corvane::util {

double epoch_now() {
  using namespace std::chrono;
  return duration<double>(system_clock::now().time_since_epoch()).count();
}

std::string format_local_time(double when, const char* format) {
  // Rounds down before the epoch too: -0.5 gives -1, where a plain cast gives 0.
  const auto seconds = static_cast<std::time_t>(std::floor(when));
  std::tm local{};
  localtime_r(&seconds, &local);
  char buffer[256];
  // strftime returns 0 when the result does not fit, which gives an empty string.
  const std::size_t size = std::strftime(buffer, sizeof buffer, format, &local);
  return std::string(buffer, size);
}

}  // namespace corvane::util
