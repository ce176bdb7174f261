/*
 * Turns the text printed by "openmpt123 --info" into name and value pairs, and those into a tag
 * record. Both public parsers share one line reader; the batch parser also asks it for blank
 * lines, which mark where the block of one file ends. Names are lower-cased while parsing, so
 * lookups must use lower case. Pairs keep the order of the output and may repeat.
 */
#include "retro/tags_module.hpp"

#include "util/text.hpp"
#include "util/utf8.hpp"

#include <charconv>
#include <string>

namespace corvane::retro {
namespace {

// Bytes from 0x80 up count as word characters, so a UTF-8 letter is not split.
bool is_word(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
         static_cast<unsigned char>(c) >= 0x80;
}

std::string_view trim_name(std::string_view name) {
  const auto first = name.find_first_not_of(" .");
  if (first == std::string_view::npos) return {};
  return name.substr(first, name.find_last_not_of(" .") - first + 1);
}

// The pointer refers into `fields` and is null when the name does not occur.
const std::string* field(const ModuleFields& fields, std::string_view name) {
  const std::string* found = nullptr;
  for (const auto& [key, value] : fields) {
    if (key == name) found = &value;  // a later line wins
  }
  return found;
}

// The digits of `text` up to `end` (or its end) as a number; nothing when anything else is there.
std::optional<std::size_t> whole_number(std::string_view text, char end) {
  const std::string_view digits = text.substr(0, text.find(end));
  std::size_t number = 0;
  const auto [stop, error] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
  // from_chars stops at the first foreign character, so the end is compared too: "2x" is refused,
  // not read as 2.
  if (digits.empty() || error != std::errc() || stop != digits.data() + digits.size())
    return std::nullopt;
  return number;
}

// The field lines in order; with `blanks`, an empty line gives an entry with an empty name.
ModuleFields parse_module_info_lines(std::string_view output, bool blanks) {
  const std::string text = util::valid_utf8(output);
  ModuleFields fields;
  std::string_view rest = text;
  while (!rest.empty()) {
    std::string_view line = util::take_line(rest);
    if (line.empty()) {
      if (blanks) fields.emplace_back();
      continue;
    }
    // Only the first colon separates, so "Duration...: 03:25.120" keeps "03:25.120" whole.
    const auto colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    const std::string_view name = line.substr(0, colon);
    // Field names are padded with dots; a line with no dot before its colon is other output and is
    // dropped.
    if (name.find('.') == std::string_view::npos) continue;
    fields.emplace_back(util::ascii_lower(trim_name(name)), util::trim(line.substr(colon + 1)));
  }
  return fields;
}

}  // namespace

ModuleFields parse_module_info(std::string_view output) {
  return parse_module_info_lines(output, false);
}

// Gives each file its own fields by the "k/N" of its playlist line: with `count` 3, "2/3" opens
// files[1]. Fields outside an open block are ignored, and a file that never gets a block stays
// nothing.
std::vector<std::optional<ModuleFields>> parse_module_info_batch(std::string_view output,
                                                                 std::size_t count) {
  constexpr std::size_t kNone = static_cast<std::size_t>(-1);
  std::vector<std::optional<ModuleFields>> files(count);
  std::size_t current = kNone;
  for (const auto& [name, value] : parse_module_info_lines(output, true)) {
    if (name.empty()) {  // a blank line ends the block
      current = kNone;
    } else if (name == "playlist") {
      // "k/N" with the N of this call; anything else leaves the block closed.
      current = kNone;
      // k counts from 1. A value without a slash can still pass as a number here, so the slash is
      // tested separately.
      const auto k = whole_number(value, '/');
      const auto slash = value.find('/');
      if (!k || slash == std::string::npos || *k < 1 || *k > count) continue;
      // An N other than `count` does not belong to this call. An unreadable N is an empty
      // optional, which also differs from `count`.
      if (whole_number(std::string_view(value).substr(slash + 1), '\0') != count) continue;
      current = *k - 1;
      // Opens the block with an empty list, so a file with no further fields still counts as
      // loaded; a repeated k starts afresh.
      files[current].emplace();
    } else if (current != kNone) {
      files[current]->emplace_back(name, value);
    }
  }
  return files;
}

// Takes the text in brackets when the type is one word followed by a bracketed part: "XM
// (FastTracker 2)" gives "FastTracker 2". Any other shape comes back unchanged, such as "XM" alone
// or two words before the bracket.
std::string module_genre(std::string_view type) {
  std::size_t i = 0;
  while (i < type.size() && is_word(type[i])) ++i;
  if (i == 0) return std::string(type);
  std::size_t open = i;
  while (open < type.size() && (type[open] == ' ' || type[open] == '\t')) ++open;
  if (open >= type.size() || type[open] != '(' || type.back() != ')' || open + 1 > type.size() - 1)
    return std::string(type);
  return std::string(type.substr(open + 1, type.size() - 1 - (open + 1)));
}

RetroTags module_tags_from_fields(const ModuleFields& fields, const std::string& display_name) {
  RetroTags tags;
  const std::string* title = field(fields, "title");
  // A title that is present but empty also falls back to the display name; a missing artist or
  // type leaves its text empty.
  tags.title = title && !title->empty() ? *title : display_name;
  if (const std::string* artist = field(fields, "artist")) tags.artist = *artist;
  if (const std::string* type = field(fields, "type")) tags.genre = module_genre(*type);
  if (const std::string* duration = field(fields, "duration"))
    tags.duration = _parse_time(*duration);
  return tags;
}

}  // namespace corvane::retro
