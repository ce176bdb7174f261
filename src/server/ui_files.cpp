/*
 * Serves one interface file per call: the path segments are joined into a relative name, the name
 * is resolved with links followed, and the result must still lie below the resolved folder before
 * its bytes are read. The index page is then rewritten so that its script and style references
 * carry the folder's newest modification time, which gives them a new address once a file changes.
 * File contents and stamps are not kept between calls, so an edit on disk shows at the next read.
 */
#include "server/ui_files.hpp"

#include "util/file.hpp"
#include "util/utf8.hpp"

#include <array>
#include <chrono>
#include <fstream>
#include <iterator>
#include <regex>
#include <system_error>
#include <utility>

namespace corvane::server {
namespace {

namespace fs = std::filesystem;

constexpr std::array<std::pair<std::string_view, std::string_view>, 24> TYPES{{
    {".html", "text/html"},
    {".htm", "text/html"},
    {".css", "text/css"},
    {".js", "text/javascript"},
    {".mjs", "text/javascript"},
    {".json", "application/json"},
    {".map", "application/json"},
    {".webmanifest", "application/manifest+json"},
    {".txt", "text/plain"},
    {".xml", "text/xml"},
    {".svg", "image/svg+xml"},
    {".png", "image/png"},
    {".jpg", "image/jpeg"},
    {".jpeg", "image/jpeg"},
    {".gif", "image/gif"},
    {".webp", "image/webp"},
    {".ico", "image/vnd.microsoft.icon"},
    {".bmp", "image/bmp"},
    {".woff", "font/woff"},
    {".woff2", "font/woff2"},
    {".ttf", "font/ttf"},
    {".otf", "font/otf"},
    {".wasm", "application/wasm"},
    {".mp3", "audio/mpeg"},
}};

// Going through char8_t makes the path read the text as UTF-8 on every platform; plain chars would
// be taken in the system's own narrow encoding, which on Windows is often another one.
fs::path utf8_path(std::string_view text) {
  return fs::path(std::u8string(text.begin(), text.end()));
}

// True when `inner` lies strictly below `folder` (both resolved).
bool strictly_inside(const fs::path& inner, const fs::path& folder) {
  // Compares whole path components, not characters, so "/srv/web2/a.js" does not pass as lying
  // inside "/srv/web".
  auto i = inner.begin();
  for (auto f = folder.begin(); f != folder.end(); ++f, ++i) {
    if (f->empty()) continue;  // a trailing separator of the folder
    if (i == inner.end() || *i != *f) return false;
  }
  // The folder itself uses up all components and is refused; at least one more must follow.
  return i != inner.end();
}

}  // namespace

// The last dot decides, in any letter case: "app.min.JS" gives ".js" and so "text/javascript;
// charset=utf-8". When the last dot is in a folder name, as in "a.b/c", the ending ".b/c" matches
// nothing and the general type stays.
std::string ui_content_type(std::string_view name) {
  const auto dot = name.rfind('.');
  std::string type = "application/octet-stream";
  if (dot != std::string_view::npos) {
    const auto extension = util::ascii_lower(name.substr(dot));
    for (const auto& [ext, t] : TYPES) {
      if (extension == ext) type = std::string(t);
    }
  }
  if (type.starts_with("text/") || type.ends_with("javascript")) type += "; charset=utf-8";
  return type;
}

std::int64_t ui_stamp(const fs::path& folder) {
  std::int64_t newest = 0;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    // Errors of a single entry go to their own code, so a file that vanishes during the scan is
    // skipped; only an error of the listing itself, in `ec`, ends the loop, and the newest time
    // found so far is returned.
    std::error_code e;
    if (!it->is_regular_file(e) || e) continue;
    const auto time = it->last_write_time(e);
    if (e) continue;
    const auto seconds = std::chrono::floor<std::chrono::seconds>(
        std::chrono::file_clock::to_sys(time).time_since_epoch());
    newest = std::max<std::int64_t>(newest, seconds.count());
  }
  return newest;
}

std::string stamp_references(std::string_view html, std::int64_t stamp) {
  // The attribute must start after white space so that "data-src" is not taken for "src".
  static const std::regex reference(R"re((\s(?:src|href)\s*=\s*")([A-Za-z0-9_-]+\.(?:js|css))")re");
  // The matches hold iterators into this string, so it has to live until the last piece is copied.
  const std::string text(html);
  std::string out;
  out.reserve(text.size() + 256);
  auto last = text.cbegin();
  for (std::sregex_iterator it(text.cbegin(), text.cend(), reference), end; it != end; ++it) {
    const auto& match = *it;
    out.append(last, match[0].first);
    out += match[1].str();
    out += match[2].str();
    // The match includes the closing quote but neither group does, so it is put back here: with
    // stamp 1700, src="app.js" becomes src="app.js?v=1700".
    out += "?v=" + std::to_string(stamp) + "\"";
    last = match[0].second;
  }
  out.append(last, text.cend());
  return out;
}

std::optional<UiFile> read_ui_file(const fs::path& folder,
                                   const std::vector<std::string>& segments) {
  std::string name;
  for (const auto& segment : segments) {
    // System calls end a path at a NUL, so the name used there would differ from the one built
    // here.
    if (segment.find('\0') != std::string::npos) return std::nullopt;
    if (!name.empty()) name += '/';
    name += segment;
  }
  if (name.empty()) name = "index.html";

  std::error_code ec;
  const auto base = fs::canonical(folder, ec);
  if (ec) return std::nullopt;
  // This resolves "..", links and absolute parts and fails for a missing file, so the check below
  // compares real locations: "../notes.txt" comes out beside the folder and is refused.
  const auto file = fs::canonical(base / utf8_path(name), ec);
  if (ec || !strictly_inside(file, base) || !fs::is_regular_file(file, ec) || ec) {
    return std::nullopt;
  }
  auto read = util::try_read_file(file);
  if (!read) return std::nullopt;
  std::string bytes = std::move(*read);

  // An index.html in a subfolder is named "sub/index.html" here, so it is neither stamped nor sent
  // as "no-store".
  const bool index = name == "index.html";
  if (index) bytes = stamp_references(bytes, ui_stamp(base));
  return UiFile{std::move(bytes), ui_content_type(name), index ? "no-store" : "no-cache"};
}

}  // namespace corvane::server
