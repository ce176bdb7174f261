#pragma once
// The "--check" report: one line per component, each section turning its own failure into its line.

#include <filesystem>
#include <string>
#include <vector>

namespace corvane::app {

// The report's lines, in order. Never throws: a broken component gives its own error line.
std::vector<std::string> diagnostic_lines();

// Writes "diagnostic.txt" into `folder` (every line ended by a line feed) and returns its path.
// Throws std::runtime_error when the file cannot be written.
std::filesystem::path check(const std::filesystem::path& folder);

// Line 1 and line 2 of the report.
std::string program_line();
std::string runtime_line();

}  // namespace corvane::app
