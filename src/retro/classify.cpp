/*
 * Decides what a file is from its name, reading its first bytes only where the extension is
 * ambiguous, and derives a codec label and a title from the same name. kind_of runs an ordered
 * chain of tests in which the first match settles the answer, even when that answer is nothing
 * because a tool is missing, so reordering them changes results. codec_of and display_name rely on
 * prefixed to learn which end of the name holds the format.
 */
#include "retro/classify.hpp"

#include "retro/tools.hpp"
#include "retro/uade_bridge.hpp"
#include "util/file.hpp"
#include "util/utf8.hpp"

namespace corvane::retro {

namespace fs = std::filesystem;

bool starts_with(const fs::path& path, std::string_view magic) {
  return !magic.empty() && util::read_head(path, magic.size()) == magic;
}

bool is_c64_sid(const fs::path& path) {
  const auto head = util::read_head(path, 4);
  return head == "PSID" || head == "RSID";
}

std::optional<int> real_subsong(int subsong, int sub_offset) {
  // Tested before the offset is added: subsong 0 with offset 1 gives nothing rather than 1, while
  // subsong 3 with offset -1 gives 2.
  if (subsong == 0) return std::nullopt;
  return subsong + sub_offset;
}

std::optional<Kind> kind_of(const RetroTools& tools, const fs::path& path) {
  const NameParts name = name_parts(path.string());
  const std::string& ext = name.ext;
  const std::string bare = ext.empty() ? std::string() : ext.substr(1);

  if (contains(AUDIO_EXTENSIONS, ext)) return Kind::audio;
  if (contains(IGNORED_EXTENSIONS, ext) || contains(IGNORED_NAMES, name.lower)) return std::nullopt;
  // Without the C64 signature a .sid or .dat file isn't rejected here; it falls through to the
  // later tests, where UADE may still claim it.
  if ((contains(SID_EXTENSIONS, ext) || ext == ".dat") && is_c64_sid(path)) {
    if (tools.has_sidplay()) return Kind::sid;
    return std::nullopt;
  }
  if (system_of(GAME_SYSTEMS, bare)) {
    if ((ext == ".dsf" || ext == ".minidsf") && !starts_with(path, "PSF")) return std::nullopt;
    if (tools.game_engine(bare)) return Kind::game;
    return std::nullopt;
  }
  if (contains(GAME_LIBRARIES, bare)) return std::nullopt;
  if (system_of(STREAM_SYSTEMS, bare)) {
    if (tools.stream_engine(bare)) return Kind::stream;
    return std::nullopt;
  }
  if (contains(MIDI_EXTENSIONS, ext)) {
    if (tools.midi_config()) return Kind::midi;
    return std::nullopt;
  }
  const auto& modules = tools.module_extensions();
  // A .sid that gets this far has no C64 signature, so it is withheld from the module player and
  // left for the tests below.
  if (!bare.empty() && modules.count(bare) && ext != ".sid") return Kind::module;
  if (contains(AMIGA_PREFIXES, name.prefix) && modules.count(name.prefix)) return Kind::module;
  if (tools.uade().handles(name.lower)) return Kind::amiga;
  return std::nullopt;
}

bool prefixed(const RetroTools& tools, std::string_view name, Kind kind) {
  const NameParts parts = name_parts(name);
  const std::string bare = parts.ext.empty() ? std::string() : parts.ext.substr(1);
  // Inferred from the extension alone: "MOD.axelf" ends in no module extension, so its format must
  // be in front.
  if (kind == Kind::module) return tools.module_extensions().count(bare) == 0;
  if (kind == Kind::amiga) return !tools.uade().handles_extension(bare);
  return false;
}

std::string codec_of(const RetroTools& tools, const fs::path& path, Kind kind) {
  const NameParts name = name_parts(path.string());
  auto upper = [](std::string text) {
    for (char& c : text)
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return text;
  };
  if (kind == Kind::amiga && name.ext == ".sid") return "SIDMON";
  // Prefixes end at the first dot, extensions start at the last: "MOD.axelf.v2" and "axelf.v2.mod"
  // both give "MOD", and display_name gives "axelf.v2" for both.
  if (prefixed(tools, name.base, kind)) return upper(name.base.substr(0, name.base.find('.')));
  std::size_t dot = name.base.rfind('.');
  if (dot == std::string::npos || dot == 0) return {};
  return upper(name.base.substr(dot + 1));
}

std::string display_name(const RetroTools& tools, const fs::path& path, Kind kind) {
  const NameParts name = name_parts(path.string());
  if (prefixed(tools, name.base, kind)) {
    std::size_t first = name.base.find('.');
    return first == std::string::npos ? name.base : name.base.substr(first + 1);
  }
  std::size_t last = name.base.rfind('.');
  return last == std::string::npos || last == 0 ? name.base : name.base.substr(0, last);
}

}  // namespace corvane::retro
