/*
 * Builds a text report on the program, its playback tools and its outputs, and writes it to a file
 * in the data folder. Most lines are made by a callable run under a guard that turns an exception
 * into an error line, so one broken part does not cost the rest of the report. The tool lines
 * share one RetroTools object, while the Amiga trial sets up its own and renders a real track from
 * the library in that same folder. The output line runs a device discovery and shuts it down
 * before formatting what was found.
 */
#include "app/diagnostic.hpp"

#include "app/files.hpp"
#include "library/database.hpp"
#include "library/statement.hpp"
#include "library/track.hpp"
#include "outputs/outputs.hpp"
#include "platform/resampler.hpp"
#include "platform/sound_file.hpp"
#include "render/renderer.hpp"
#include "retro/staging.hpp"
#include "retro/tool_paths.hpp"
#include "retro/tools.hpp"
#include "retro/uade_bridge.hpp"
#include "util/version.hpp"

#include <cxxabi.h>
#include <fmt/format.h>
#include <fmt/ranges.h>
#include <sys/utsname.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <typeinfo>

namespace corvane::app {

std::string program_line() {
  // A build tree holds CMakeCache.txt beside the executable; an installed program does not.
  std::error_code ignored;
  // With the error_code overload a failed lookup gives false instead of throwing, and the program
  // then counts as installed.
  const bool development = std::filesystem::exists(executable_dir() / "CMakeCache.txt", ignored);
  return fmt::format("{} {} ({})", PRODUCT, VERSION, development ? "C++" : "exe empaqueté");
}

// Clang is tested first because it defines __GNUC__ too and would otherwise be reported as g++.
std::string runtime_line() {
#if defined(__clang__)
  const std::string compiler =
      fmt::format("clang {}.{}.{}", __clang_major__, __clang_minor__, __clang_patchlevel__);
#elif defined(__GNUC__)
  const std::string compiler =
      fmt::format("g++ {}.{}.{}", __GNUC__, __GNUC_MINOR__, __GNUC_PATCHLEVEL__);
#else
  const std::string compiler = "C++";
#endif
#if defined(__GLIBCXX__)
  const std::string library = fmt::format("libstdc++ {}", __GLIBCXX__);
#elif defined(_LIBCPP_VERSION)
  const std::string library = fmt::format("libc++ {}", _LIBCPP_VERSION);
#else
  const std::string library = "C++ library";
#endif
  // Stays as it is when uname fails.
  std::string platform = "inconnu";
  utsname name{};
  if (uname(&name) == 0)
    platform = fmt::format("{}-{}-{}", name.sysname, name.release, name.machine);
  // The division and remainder cut the two-digit standard out of __cplusplus: 202002 / 100 is
  // 2020, and 2020 % 100 is 20.
  return fmt::format("{} / {} (C++{}) - {}", compiler, library, __cplusplus / 100 % 100, platform);
}

namespace {

const char* python_bool(bool value) {
  return value ? "True" : "False";
}

// Runs one section of the report; a failure becomes the section's own line.
template <class Section>
std::string section(std::string_view label, Section&& make_line) {
  // The label appears only in the failure line; on success the callable's text is used whole and
  // must carry its own label. Only exceptions derived from std::exception are caught.
  try {
    return make_line();
  } catch (const std::exception& e) {
    return fmt::format("{} : ERREUR {}", label, e.what());
  }
}

// The name of an error's class, without its namespaces ("RenderError").
std::string error_kind(const std::exception& e) {
  // Through the reference, typeid gives the class actually thrown, not std::exception.
  const char* mangled = typeid(e).name();
  int status = 0;
  // __cxa_demangle returns a buffer from malloc, hence std::free as the deleter. If it fails, the
  // mangled name is used instead.
  std::unique_ptr<char, void (*)(void*)> demangled(
      abi::__cxa_demangle(mangled, nullptr, nullptr, &status), std::free);
  std::string name = status == 0 && demangled ? demangled.get() : mangled;
  const auto colon = name.rfind("::");
  return colon == std::string::npos ? name : name.substr(colon + 2);
}

}  // namespace

std::string audio_line() {
  return fmt::format("Audio : {} / soxr {}", platform::sndfile_version(),
                     platform::soxr_version_string());
}

// Tries UADE on the Amiga track with the lowest id. An empty result means there is nothing to try
// and no line to print; a missing track or a failed trial still gives a line.
std::optional<std::string> _check_amiga(const std::filesystem::path& data) {
  const auto db_path = data / "library.db";
  std::error_code ec;
  // An empty folder would turn db_path into the relative "library.db" and pick up a file in the
  // current directory, so it is ruled out first.
  if (data.empty() || !std::filesystem::exists(db_path, ec)) return std::nullopt;
  if (!retro::uade().available()) return std::nullopt;
  std::optional<library::Track> track;
  try {
    library::Database db(db_path, true);
    library::Statement query(db, "SELECT " + library::track_columns() +
                                     " FROM tracks WHERE kind = 'amiga' ORDER BY id LIMIT 1");
    // Without a row, track stays empty and the check after the block reports that. The statement
    // and the database are both closed before rendering begins.
    if (query.step()) track = library::read_track(query);
  } catch (const std::exception& e) {
    return fmt::format("Essai UADE : base illisible ({})", e.what());
  }
  if (!track) return "Essai UADE : aucun morceau Amiga dans la bibliothèque";
  try {
    // Declared before the renderer, so it is destroyed after it and outlasts everything that
    // writes below it.
    auto folder = retro::ScopedFolder::make_temporary("corvane-check-");
    retro::RetroTools tools(
        retro::ToolPaths::for_system(retro::default_tools_dir(), retro::process_search_path()),
        retro::uade());
    render::RendererSettings settings;
    settings.loop_seconds = [] { return 3; };
    render::Renderer renderer(tools, folder.path() / "render", std::move(settings));
    // Started after the tools and the renderer are set up, so the figure covers the render alone.
    const auto start = std::chrono::steady_clock::now();
    const auto out = renderer.render(*track);
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    const auto size = std::filesystem::file_size(out);
    // Integer division rounds the size down: 1,500,000 bytes show as 1464, and anything under 1024
    // as 0.
    return fmt::format("Essai UADE ({}) : OK, {} Ko en {:.1f} s", track->codec, size / 1024,
                       took.count());
  } catch (const std::exception& e) {
    return fmt::format("Essai UADE ({}) : ERREUR {}: {}", track->codec, error_kind(e), e.what());
  }
}

// Everything the line needs is copied out of the registry, which is then shut down and destroyed
// before any text is built. The errors are read after discover so that they include what the
// discovery ran into.
std::string outputs_line(const outputs::Outputs::Options& options) {
  std::vector<outputs::DeviceRecord> devices;
  std::map<std::string, std::string> errors;
  std::vector<std::string> families;
  {
    outputs::Outputs registry(options);
    devices = registry.discover();
    errors = registry.errors();
    families = registry.family_names();
    registry.shutdown();
  }
  std::vector<std::string> counts;
  // Goes through the known kinds, not the devices found, so a kind without devices still shows
  // with a count of 0.
  for (const outputs::Kind* kind : outputs::kinds::ALL) {
    const auto count = std::count_if(devices.begin(), devices.end(),
                                     [kind](const auto& d) { return d.kind == kind->name; });
    counts.push_back(fmt::format("{} {}", kind->name, count));
  }
  std::string line = "Sorties : " + fmt::format("{}", fmt::join(counts, ", "));
  if (!errors.empty()) {
    std::vector<std::string> items;
    // Following the family list puts the errors in the registry's order instead of the map's
    // alphabetical one.
    for (const auto& family : families) {
      if (const auto it = errors.find(family); it != errors.end())
        items.push_back(fmt::format("'{}': '{}'", family, it->second));
    }
    // The doubled braces print as literal ones, giving a form like {'name': 'message'}.
    line += fmt::format(" - erreurs {{{}}}", fmt::join(items, ", "));
  }
  return line + fmt::format(" ({})", platform::sndfile_version());
}

std::vector<std::string> diagnostic_lines(const std::filesystem::path& data) {
  std::vector<std::string> lines;
  lines.push_back(program_line());
  lines.push_back(section("Runtime", runtime_line));
  const auto tools_dir = retro::default_tools_dir();
  // The lambdas below capture this by reference, which holds because section runs each of them
  // before it returns.
  retro::RetroTools tools(retro::ToolPaths::for_system(tools_dir, retro::process_search_path()),
                          retro::uade());
  lines.push_back(fmt::format("Outils : {}", tools_dir.string()));
  lines.push_back(section("Modules (openmpt123)", [&] {
    return fmt::format("Modules (openmpt123) : {} - {} formats", python_bool(tools.has_openmpt()),
                       tools.module_extensions().size());
  }));
  lines.push_back(section("SID C64 (sidplayfp)", [&] {
    return fmt::format("SID C64 (sidplayfp) : {}", python_bool(tools.has_sidplay()));
  }));
  lines.push_back(section("Formats Amiga", [&] {
    auto& uade = retro::uade();
    return fmt::format("Formats Amiga (UADE, {}) : {}", uade.mode(), python_bool(uade.available()));
  }));
  // Console music and game streams: which engine plays them (their tools, else libgme and ffmpeg).
  lines.push_back(section("Consoles", [&] {
    // One extension stands for the whole group. Without an engine for it, the line names zxtune123
    // and ends in False.
    const auto engine = tools.game_engine("nsf");
    return fmt::format("Consoles ({}) : {}", engine.value_or("zxtune123"),
                       python_bool(engine.has_value()));
  }));
  lines.push_back(section("Flux de jeu", [&] {
    const auto engine = tools.stream_engine("adx");
    return fmt::format("Flux de jeu ({}) : {}", engine.value_or("vgmstream-cli"),
                       python_bool(engine.has_value()));
  }));
  lines.push_back(section("Audio", audio_line));
  // The trial may give no line at all, which section cannot express, so it has its own guard. This
  // catches what escapes the handlers inside, such as an error while asking whether UADE is
  // available.
  try {
    if (auto trial = _check_amiga(data)) lines.push_back(*trial);
  } catch (const std::exception& e) {
    lines.push_back(fmt::format("Essai UADE : ERREUR {}: {}", error_kind(e), e.what()));
  }
  // The lambda lets the default options apply; a function passed by pointer loses its default
  // arguments.
  lines.push_back(section("Sorties", [] { return outputs_line(); }));
  return lines;
}

// The folder is both where library.db is looked for and where the report goes. All lines are
// collected before write_lines is called, so an exception while collecting them leaves an earlier
// report untouched.
std::filesystem::path check(const std::filesystem::path& folder) {
  const auto path = folder / "diagnostic.txt";
  write_lines(path, diagnostic_lines(folder));
  return path;
}

}  // namespace corvane::app
