// The program's side of bench/compare, which runs the reference tools on the same inputs:
//   bench_compare make-library          makes the 20,000-file library once, prints its folder
//   bench_compare scan FOLDER DB        scans FOLDER into the library DB (a new one: a first scan;
//                                       an existing one: a rescan) and prints
//                                       "seconds files peak_rss_mib"
//   bench_compare floor FOLDER          the scan's floor: every file's tags and length read by
//                                       TagLib in a plain loop on one thread, nothing stored;
//                                       prints "seconds files"
//   bench_compare serve FILE DB         serves FILE as track 1 (library DB) on 127.0.0.1, prints
//                                       "port path"; runs until SIGTERM or SIGINT
// Build: cmake -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DCORVANE_BENCH=ON
//          -DCORVANE_TESTS=OFF && cmake --build build-bench --target bench_compare

#include "generated_library.hpp"
#include "library/library.hpp"
#include "retro/tool_paths.hpp"
#include "retro/tools.hpp"
#include "retro/uade_bridge.hpp"
#include "server/media_server.hpp"

#include <taglib/fileref.h>
#include <taglib/tag.h>

#include <sys/resource.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <string>
#include <string_view>
#include <thread>

namespace corvane {
namespace {

namespace fs = std::filesystem;

int scan(const fs::path& folder, const fs::path& db) {
  const retro::RetroTools tools(
      retro::ToolPaths::for_system(retro::default_tools_dir(), retro::process_search_path()),
      retro::uade());
  library::Library library(db);
  library.set_retro_tools(&tools);
  const auto start = std::chrono::steady_clock::now();
  library.start_scan(folder.string());
  while (library.scan_status().scanning) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
  const auto status = library.scan_status();
  if (!status.error.empty()) {
    std::fprintf(stderr, "scan failed: %s\n", status.error.c_str());
    return 1;
  }
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  std::printf("%.3f %zu %.1f\n", took.count(), static_cast<std::size_t>(status.found),
              static_cast<double>(usage.ru_maxrss) / 1024.0);
  return 0;
}

int tag_floor(const fs::path& folder) {
  const auto start = std::chrono::steady_clock::now();
  std::size_t files = 0;
  std::size_t characters = 0;  // what was read is used, so nothing is optimised away
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    if (!entry.is_regular_file()) continue;
    const TagLib::FileRef file(entry.path().c_str(), true, TagLib::AudioProperties::Average);
    if (file.isNull()) continue;
    ++files;
    if (const auto* tag = file.tag()) {
      characters += tag->title().size() + tag->artist().size() + tag->album().size() +
                    tag->track() + tag->year();
    }
    if (const auto* properties = file.audioProperties()) {
      characters += static_cast<std::size_t>(properties->lengthInMilliseconds() > 0);
    }
  }
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
  std::printf("%.3f %zu\n", took.count(), files);
  std::fprintf(stderr, "(%zu characters of tags)\n", characters);
  return 0;
}

int serve(const fs::path& file, const fs::path& db) {
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGTERM);
  sigaddset(&stop, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);  // before any thread starts
  fs::remove(db);
  library::Library library(db);
  library._query(
      "INSERT INTO tracks (id, path, mtime, title, artist, album_artist, album, album_key, "
      "added_at) VALUES (1, ?, 1, 't', 'a', 'a', 'b', 'ab', 1)",
      {fs::absolute(file).string()});
  server::MediaServer::Options options;
  options.address = "127.0.0.1";
  server::MediaServer server(library, 0, std::move(options));
  server.start();
  std::printf("%d /m/%s/track/1%s\n", server.port(), server.token().c_str(),
              file.extension().string().c_str());
  std::fflush(stdout);
  int signal = 0;
  sigwait(&stop, &signal);
  return 0;
}

}  // namespace
}  // namespace corvane

int main(int argc, char** argv) {
  const std::string_view mode = argc > 1 ? argv[1] : "";
  try {
    if (mode == "make-library" && argc == 2) {
      corvane::bench::make_library("compare", 20000, false);
      std::printf("%s\n", (corvane::bench::root() / "compare").c_str());
      return 0;
    }
    if (mode == "scan" && argc == 4) return corvane::scan(argv[2], argv[3]);
    if (mode == "floor" && argc == 3) return corvane::tag_floor(argv[2]);
    if (mode == "serve" && argc == 4) return corvane::serve(argv[2], argv[3]);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "%s\n", error.what());
    return 1;
  }
  std::fprintf(stderr, "usage: bench_compare make-library | scan FOLDER DB | floor FOLDER | serve FILE DB\n");
  return 2;
}
