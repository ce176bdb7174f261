#pragma once
// JSON read from outside the program (request bodies, the settings file, answers of devices and
// web services, archive manifests), with a bound on how deep arrays and objects nest. Copying,
// comparing and writing a JSON value recurse once per level, so a value nested a hundred thousand
// levels deep would overflow the stack long after it was parsed; such texts are refused here.

#include <nlohmann/json.hpp>

#include <cstddef>
#include <optional>
#include <string_view>

namespace corvane::util {

// Deepest nesting of arrays and objects that outside JSON may have. The program's own documents
// nest a handful of levels.
inline constexpr std::size_t MAX_JSON_DEPTH = 64;

// Whether the arrays and objects of `text` nest at most `max_depth` levels (brackets inside strings
// do not count). Only looks at brackets: a text that passes may still not be JSON.
bool json_depth_within(std::string_view text, std::size_t max_depth = MAX_JSON_DEPTH);

// The value of `text`, or nothing when it is not JSON or nests deeper than `max_depth`.
std::optional<nlohmann::json> read_json(std::string_view text,
                                        std::size_t max_depth = MAX_JSON_DEPTH);
// The same, keeping the members of objects in their order.
std::optional<nlohmann::ordered_json> read_ordered_json(std::string_view text,
                                                        std::size_t max_depth = MAX_JSON_DEPTH);

}  // namespace corvane::util
