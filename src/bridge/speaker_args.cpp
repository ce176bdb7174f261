/*
 * Turns the loosely typed JSON and numbers of speaker calls into C++ values, throwing
 * ArgumentError with a translated message for an unexpected JSON type.
 */
#include "bridge/speaker_args.hpp"

#include "bridge/arguments.hpp"
#include "util/language.hpp"

#include <algorithm>
#include <climits>
#include <cmath>

namespace corvane::bridge {

using nlohmann::json;

int whole(double value) {
  // The clamp works on doubles before the cast, because converting an out-of-range double to int
  // is undefined: -2.7 gives -2 and 3e9 gives 2147483647.
  return static_cast<int>(
      std::clamp(std::trunc(value), static_cast<double>(INT_MIN), static_cast<double>(INT_MAX)));
}

std::vector<std::string> uids(const json& value) {
  if (value.is_null()) return {};
  if (!value.is_array()) throw ArgumentError(tr("member_uids : liste attendue"));
  std::vector<std::string> list;
  for (const auto& item : value) {
    // One item of another type rejects the whole list.
    if (!item.is_string()) throw ArgumentError(tr("member_uids : textes attendus"));
    list.push_back(item.get<std::string>());
  }
  return list;
}

// A command's value as the page sends it: nothing, a number, a boolean (as 1 or 0) or a text.
outputs::CommandValue command_value(const json& value) {
  if (value.is_null()) return std::monostate{};
  if (value.is_boolean()) return value.get<bool>() ? 1.0 : 0.0;
  if (value.is_number()) return value.get<double>();
  if (value.is_string()) return value.get<std::string>();
  throw ArgumentError(tr("value : nombre ou texte attendu"));
}

}  // namespace corvane::bridge
