#pragma once
// The error of every failed conversion of retro music: one human-readable message.

#include <stdexcept>
#include <string>

namespace corvane::retro {

class RenderError : public std::runtime_error {
 public:
  explicit RenderError(const std::string& message) : std::runtime_error(message) {}
};

}  // namespace corvane::retro
