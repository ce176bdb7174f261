#pragma once
// Small file helpers of the application shell.

#include <filesystem>
#include <string>
#include <vector>

namespace corvane::app {

// Writes the lines, each ended by a line feed, as UTF-8 to a temporary name beside `target` and
// renames it over `target`. Throws std::runtime_error with the system's reason on failure.
void write_lines(const std::filesystem::path& target, const std::vector<std::string>& lines);

// The folder of the running executable.
std::filesystem::path executable_dir();

}  // namespace corvane::app
