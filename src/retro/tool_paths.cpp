/*
 * Works out where the external converters are and starts them. ToolPaths::for_system combines the
 * tools folder with a search of a PATH-style list and fills in a path even for a tool that was not
 * found, so a stored path proves nothing until tool_present has tested it. File-system queries use
 * error codes, so a missing file is an ordinary result and not an exception.
 */
#include "retro/tool_paths.hpp"

#include <unistd.h>

#include <cstdlib>
#include <system_error>

namespace corvane::retro {

namespace fs = std::filesystem;

fs::path default_tools_dir() {
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  // The file name only gives parent_path something to remove: the result is "tools" under the
  // current folder.
  if (ec) exe = fs::current_path(ec) / "corvane";
  return exe.parent_path() / "tools";
}

std::optional<fs::path> find_on_path(std::string_view name, std::string_view search_path) {
  // A name with a slash is already a path and must not be joined to the folders of the list.
  if (name.empty() || name.find('/') != std::string_view::npos) return std::nullopt;
  std::size_t start = 0;
  // The test is <= so that an empty last element is visited too. An empty element means the
  // current folder: "/a::/b" tries /a, then ".", then /b.
  while (start <= search_path.size()) {
    std::size_t end = search_path.find(':', start);
    if (end == std::string_view::npos) end = search_path.size();
    std::string_view dir = search_path.substr(start, end - start);
    fs::path candidate = fs::path(dir.empty() ? "." : std::string(dir)) / std::string(name);
    std::error_code ec;
    if (fs::is_regular_file(candidate, ec) && ::access(candidate.c_str(), X_OK) == 0)
      return candidate;
    start = end + 1;
  }
  return std::nullopt;
}

std::string process_search_path() {
  const char* path = std::getenv("PATH");
  return path ? path : "";
}

bool tool_present(const fs::path& path) {
  std::error_code ec;
  return !path.empty() && fs::is_regular_file(path, ec);
}

ToolPaths ToolPaths::for_system(const fs::path& tools_dir, std::string_view search_path) {
  auto system_tool = [&](std::string_view name) {
    return find_on_path(name, search_path).value_or(fs::path("/usr/bin") / std::string(name));
  };
  ToolPaths paths;
  paths.tools_dir = tools_dir;
  paths.openmpt = system_tool("openmpt123");
  paths.sidplay = system_tool("sidplayfp");
  paths.zxtune = tools_dir / "zxtune" / "zxtune123";
  paths.vgmstream = tools_dir / "vgmstream" / "vgmstream-cli";
  paths.wildmidi = system_tool("wildmidi");
  paths.ffmpeg = system_tool("ffmpeg");
  paths.ffprobe = system_tool("ffprobe");
  paths.midi_patches = {tools_dir / "freepats" / "freepats.cfg", "/etc/wildmidi/wildmidi.cfg",
                        "/etc/timidity/freepats.cfg"};
  return paths;
}

platform::ProcessResult run_tool(const std::vector<std::string>& argv,
                                 std::chrono::milliseconds timeout, const fs::path& cwd) {
  platform::RunOptions options;
  options.timeout = timeout;
  options.cwd = cwd;
  return platform::run_process(argv, options);
}

std::string tool_argument(const std::filesystem::path& path) {
  std::error_code error;
  const std::filesystem::path absolute = std::filesystem::absolute(path, error);
  return (error ? path : absolute).string();
}

}  // namespace corvane::retro
