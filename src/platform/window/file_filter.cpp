/*
 * Splits a dialog filter label into description and patterns, and widens a pattern so that it
 * matches either letter case.
 */
#include "platform/window/file_filter.hpp"

#include "platform/window/window_error.hpp"
#include "util/text.hpp"

namespace corvane::platform {
namespace {}  // namespace

FileFilter parse_filter_label(std::string_view label) {
  const std::string_view text = util::trim(label);
  // The last bracket counts, so a description may hold brackets: "Audio (raw) (*.wav)" gives
  // "Audio (raw)".
  const auto open = text.rfind('(');
  if (open == std::string_view::npos || text.empty() || text.back() != ')') {
    throw WindowError("invalid file filter label (no patterns in parentheses): \"" +
                      std::string(label) + "\"");
  }
  FileFilter filter{std::string(util::trim(text.substr(0, open))), {}};
  // Leaves out both brackets: "A (*.x)" has size 7 and open 2, so 3 characters remain, "*.x".
  std::string_view rest = text.substr(open + 1, text.size() - open - 2);
  while (!rest.empty()) {
    const auto end = rest.find(';');
    const auto pattern = util::trim(rest.substr(0, end));
    // Empty pieces, as in "*.a;;*.b", are skipped.
    if (!pattern.empty()) filter.patterns.emplace_back(pattern);
    rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
  }
  if (filter.patterns.empty()) {
    throw WindowError("invalid file filter label (no pattern): \"" + std::string(label) + "\"");
  }
  return filter;
}

std::string case_insensitive_glob(std::string_view pattern) {
  if (pattern.find('[') != std::string_view::npos) return std::string(pattern);
  std::string glob;
  for (const char c : pattern) {
    const bool lower = c >= 'a' && c <= 'z';
    const bool upper = c >= 'A' && c <= 'Z';
    if (lower || upper) {
      // Only ASCII letters are widened; other bytes, UTF-8 sequences included, are copied as they
      // are.
      const char small = lower ? c : static_cast<char>(c - 'A' + 'a');
      glob += {'[', small, static_cast<char>(small - 'a' + 'A'), ']'};
    } else {
      glob += c;
    }
  }
  return glob;
}

}  // namespace corvane::platform
