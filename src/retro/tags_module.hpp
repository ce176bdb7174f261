#pragma once
// Tracker modules: the fields that "openmpt123 --info" prints.

#include "retro/tags_common.hpp"

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace corvane::retro {

// Field name (trimmed of spaces and dots, lower case) and value (trimmed), in output order.
using ModuleFields = std::vector<std::pair<std::string, std::string>>;

// The field lines of openmpt123's "--info" output ("Title......: text"); other lines (the banner,
// blank lines, lines whose name has no dot) are skipped.
ModuleFields parse_module_info(std::string_view output);

// The output of one "--info" call over `count` files, split per file by its "Playlist...: k/N"
// line: element k-1 holds the fields of file k, or nothing for a file the tool could not load
// (it prints no block for those). Each block ends at the next blank line.
std::vector<std::optional<ModuleFields>> parse_module_info_batch(std::string_view output,
                                                                 std::size_t count);

// The tag record built from those fields; `display_name` is the title when the module has none.
RetroTags module_tags_from_fields(const ModuleFields& fields, const std::string& display_name);

// "it (Impulse Tracker)" -> "Impulse Tracker"; other texts are returned unchanged.
std::string module_genre(std::string_view type);

}  // namespace corvane::retro
