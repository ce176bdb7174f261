#pragma once
// Writing a whole file in one step: the bytes go to "<target>.part", which is then renamed over
// the target, so the target never holds a half-written file.

#include <filesystem>
#include <stdexcept>
#include <string_view>

namespace corvane::util {

// The temporary name of `target` while it is written: "<target>.part".
std::filesystem::path part_path(const std::filesystem::path& target);

// Throws std::runtime_error with the system's reason (a full disk, a folder that cannot be
// written); the target is then untouched and the temporary file removed.
void write_file_atomically(const std::filesystem::path& target, std::string_view bytes);

}  // namespace corvane::util
