#pragma once
// The compact JSON text of a value as pages and phones receive it.

#include <nlohmann/json.hpp>

#include <concepts>
#include <string>

namespace corvane::util {

// Ill-formed UTF-8 in strings (tags, file names, online answers) is replaced rather than thrown on.
inline std::string json_text(const nlohmann::json& value) {
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}
// The same for a value whose members keep the order they were written in.
template <typename Json>
requires std::same_as<Json, nlohmann::ordered_json> std::string json_text(const Json& value) {
  return value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace corvane::util
