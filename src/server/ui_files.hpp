#pragma once
// The interface files: the pages, scripts, styles and images of the `web` folder.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::server {

struct UiFile {
  std::string bytes;
  std::string content_type;
  std::string cache_control;  // "no-store" for index.html, "no-cache" for the others
};

// The file named by the path segments under `folder` ("index.html" when there are none), read
// whole. Nothing unless, links followed, it is a regular file strictly inside the (resolved)
// folder. The index gets its script and style references stamped (stamp_references). Never
// throws for a missing or unreadable file; gives nothing instead.
std::optional<UiFile> read_ui_file(const std::filesystem::path& folder,
                                   const std::vector<std::string>& segments);

// The newest modification time, in whole seconds, of the regular files directly in `folder`
// (0 when there are none).
std::int64_t ui_stamp(const std::filesystem::path& folder);

// Appends "?v=<stamp>" inside the quotes of every src or href attribute whose double-quoted value
// is a bare file name ending in ".js" or ".css" whose stem is made of ASCII letters, digits, "_"
// and "-". Every other reference is left alone.
std::string stamp_references(std::string_view html, std::int64_t stamp);

// The type of an interface file by its extension, "application/octet-stream" when unknown; text
// and script types carry "; charset=utf-8".
std::string ui_content_type(std::string_view name);

}  // namespace corvane::server
