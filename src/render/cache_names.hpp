#pragma once
// The names of the conversion cache: which file holds the conversion of a track with a given set
// of options, and which files of a cache folder trimming and clearing may touch.

#include "library/track.hpp"
#include "retro/legacy.hpp"

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace corvane::render {

// The part of the options that changes the result of `kind`: booleans as "0"/"1", "|x<loops>"
// when more than one loop. Empty for kinds that are not converted.
std::string _opts_key(std::string_view kind, const retro::LegacyOptions& options);

// The shortest decimal text that reads back to `value`, with at least one digit after the point
// ("1700000000.0", "12.5").
std::string number_text(double value);

// "mp3v1|path|subsong|mtime|duration|options key" (duration for kind "sid" only).
std::string output_name_text(const library::Track& track, const retro::LegacyOptions& options);
// "compat|path|mtime".
std::string compat_name_text(const library::Track& track);
// The 40-character lower-case SHA-1 of a name text: the file name stem in the cache.
std::string digest_name(std::string_view name_text);

// Whether trimming and clearing may remove this file: no ".part" in the name, not ".raw".
bool is_finished_name(const std::filesystem::path& path);

// Whether a finished file is there and holds something; an empty one (cut by a full disk) is
// removed and counts as missing.
bool is_finished_file(const std::filesystem::path& path) noexcept;

// Removes every temporary file and staging folder of `folder` (leftovers of a program that was
// killed while converting). Only when no conversion can be running there.
void remove_temporaries(const std::filesystem::path& folder) noexcept;

// Sets the file's modification time to now (a use of a cached file); failures are ignored.
void touch(const std::filesystem::path& path) noexcept;

// The file's size, 0 when it is missing or unreadable.
std::uintmax_t size_or_zero(const std::filesystem::path& path) noexcept;

// Sums the sizes of the regular files of `folder` (0 when it cannot be listed).
std::uint64_t folder_bytes(const std::filesystem::path& folder) noexcept;

// Removes the least recently touched finished files of `folder` while the total of all its files,
// temporary ones included, exceeds `limit_mb` megabytes; files that cannot be removed are passed
// over.
void trim_folder(const std::filesystem::path& folder, std::int64_t limit_mb) noexcept;

// Removes every finished file of `folder`; returns how many were removed.
int clear_folder(const std::filesystem::path& folder) noexcept;

}  // namespace corvane::render
