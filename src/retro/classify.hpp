#pragma once
// Classing files into kinds by their names (and, for a few ambiguous extensions, their first
// bytes), and the codec and display names derived from a file name.
//
// Safe from many threads at once. kind_of reads at most 4 bytes, and only for ".sid", ".psid",
// ".rsid", ".dat", ".dsf" and ".minidsf" files; it may wait for UADE's first availability test.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "retro/formats.hpp"

namespace corvane::retro {

class RetroTools;

// The kind of the file at `path`; nothing when it is not playable (or its tool is missing).
std::optional<Kind> kind_of(const RetroTools& tools, const std::filesystem::path& path);

// Short upper-case codec name ("MOD", "SIDMON", "SPC", ...).
std::string codec_of(const RetroTools& tools, const std::filesystem::path& path, Kind kind);

// Default title from the file name ("MOD.axelf" -> "axelf", "axelf.mod" -> "axelf").
std::string display_name(const RetroTools& tools, const std::filesystem::path& path, Kind kind);

// Whether the module or Amiga format of `name` is written as its prefix rather than its extension.
bool prefixed(const RetroTools& tools, std::string_view name, Kind kind);

// True when the file begins with "PSID" or "RSID".
bool is_c64_sid(const std::filesystem::path& path);
// True when the file begins with `magic`; false when it cannot be opened or is shorter.
bool starts_with(const std::filesystem::path& path, std::string_view magic);

// The subsong number to hand to a player: nothing for subsong 0 (the player's default tune),
// otherwise subsong + sub_offset.
std::optional<int> real_subsong(int subsong, int sub_offset = 0);

}  // namespace corvane::retro
