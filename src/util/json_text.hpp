#pragma once
// The compact JSON text of a value as pages and phones receive it.

#include <nlohmann/json.hpp>

#include <string>

namespace corvane::util {

// Ill-formed UTF-8 in strings (tags, file names, online answers) is replaced rather than thrown on.
inline std::string json_text(const nlohmann::json& value) {
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace corvane::util
