/*
 * Joins report lines into one text before any disk write, and finds the program's folder through
 * the proc file system.
 */
#include "app/files.hpp"

#include <system_error>

#include "util/file.hpp"

namespace corvane::app {

void write_lines(const std::filesystem::path& target, const std::vector<std::string>& lines) {
  std::string text;
  for (const auto& line : lines) text.append(line).push_back('\n');
  std::filesystem::path temporary = target;
  temporary += ".tmp";
  util::write_file_atomically(target, text, temporary);
}

std::filesystem::path executable_dir() {
  std::error_code error;
  const auto exe = std::filesystem::read_symlink("/proc/self/exe", error);
  // If the link cannot be read, the current working directory stands in.
  if (error) return std::filesystem::current_path();
  return exe.parent_path();
}

}  // namespace corvane::app
