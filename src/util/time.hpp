#pragma once
// Time values: seconds since the epoch as floating-point numbers.

#include <string>

namespace corvane::util {

// Now, in seconds since the epoch (with fractions).
double epoch_now();

// `when` (seconds since the epoch) in local time, formatted with strftime codes.
std::string format_local_time(double when, const char* format);

}  // namespace corvane::util
