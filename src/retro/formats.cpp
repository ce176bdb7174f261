/*
 * Answers questions about kinds by linear search in small constant tables, and splits file names
 * into the parts that those tables are keyed on. An unknown name or a kind without an entry gives
 * an empty result, not an error.
 */
#include "retro/formats.hpp"

#include <algorithm>
#include <filesystem>

#include "util/utf8.hpp"

namespace corvane::retro {

namespace {
constexpr std::array<std::pair<Kind, std::string_view>, 7> kKindNames{{
    {Kind::audio, "audio"},
    {Kind::module, "module"},
    {Kind::sid, "sid"},
    {Kind::amiga, "amiga"},
    {Kind::game, "game"},
    {Kind::stream, "stream"},
    {Kind::midi, "midi"},
}};

template <std::size_t N>
bool in(const std::array<Kind, N>& set, Kind kind) {
  return std::find(set.begin(), set.end(), kind) != set.end();
}
}  // namespace

std::string_view kind_name(Kind kind) noexcept {
  for (const auto& [k, name] : kKindNames)
    if (k == kind) return name;
  return {};
}

std::optional<Kind> parse_kind(std::string_view name) noexcept {
  for (const auto& [k, n] : kKindNames)
    if (n == name) return k;
  return std::nullopt;
}

bool is_retro(Kind kind) noexcept {
  return in(RETRO_KINDS, kind);
}
bool is_demo(Kind kind) noexcept {
  return in(DEMO_KINDS, kind);
}
bool is_tool_kind(Kind kind) noexcept {
  return in(TOOL_KINDS, kind);
}

std::optional<std::string_view> output_ext(Kind kind) noexcept {
  for (const auto& [k, ext] : OUTPUT_EXT)
    if (k == kind) return ext;
  return std::nullopt;
}

// "Music/Mod.Title.MED" gives base "Mod.Title.MED", ext ".med" and prefix "mod". Both searches run
// on the lower-case name, so ext and prefix can be compared with the tables directly. ".hidden"
// has its last dot at 0 and therefore no ext.
NameParts name_parts(std::string_view path) {
  NameParts parts;
  parts.base = std::filesystem::path(path).filename().string();
  parts.lower = util::ascii_lower(parts.base);
  std::size_t last = parts.lower.rfind('.');
  if (last != std::string::npos && last > 0) parts.ext = parts.lower.substr(last);
  std::size_t first = parts.lower.find('.');
  if (first != std::string::npos) parts.prefix = parts.lower.substr(0, first);
  return parts;
}

}  // namespace corvane::retro
