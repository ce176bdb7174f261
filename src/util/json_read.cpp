/*
 * Checks the nesting of a text before the parser builds anything from it, then parses without
 * exceptions. Both public readers share one template and differ only in the object type.
 */
#include "util/json_read.hpp"

namespace corvane::util {
namespace {

template <class Json>
std::optional<Json> read(std::string_view text, std::size_t max_depth) {
  if (!json_depth_within(text, max_depth)) return std::nullopt;
  auto value = Json::parse(text, nullptr, /*allow_exceptions=*/false);
  // Marks a syntax error; the valid text "null" is not discarded and comes back as a value.
  if (value.is_discarded()) return std::nullopt;
  return value;
}

}  // namespace

// One pass with a counter and no recursion. With max_depth 2, "[[1]]" passes and "[[[" fails at
// its third bracket.
bool json_depth_within(std::string_view text, std::size_t max_depth) {
  std::size_t depth = 0;
  bool in_string = false;
  bool escaped = false;
  for (const char c : text) {
    if (in_string) {
      if (escaped) {
        // The character after a backslash is skipped, so an escaped quote does not end the string.
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        in_string = false;
      }
      continue;
    }
    switch (c) {
      case '"':
        in_string = true;
        break;
      case '[':
      case '{':
        if (++depth > max_depth) return false;
        break;
      case ']':
      case '}':
        // A stray closing bracket must not wrap the unsigned counter; the parser rejects such text
        // later.
        if (depth > 0) --depth;
        break;
      default:
        break;
    }
  }
  return true;
}

std::optional<nlohmann::json> read_json(std::string_view text, std::size_t max_depth) {
  return read<nlohmann::json>(text, max_depth);
}

std::optional<nlohmann::ordered_json> read_ordered_json(std::string_view text,
                                                        std::size_t max_depth) {
  return read<nlohmann::ordered_json>(text, max_depth);
}

}  // namespace corvane::util
