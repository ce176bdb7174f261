#pragma once
// The error of every failed window operation: a closed window, no running loop, a dialog that could
// not be shown, no display.

#include <stdexcept>
#include <string>

namespace corvane::platform {

class WindowError : public std::runtime_error {
 public:
  explicit WindowError(const std::string& message) : std::runtime_error(message) {}
};

}  // namespace corvane::platform
