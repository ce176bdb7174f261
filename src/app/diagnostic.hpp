#pragma once
// The "--check" report: one line per component, each section turning its own failure into its line.

#include "outputs/outputs.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace corvane::app {

// The report's lines, in order, for the data folder `data` (where the UADE trial looks for
// "library.db"). Never throws: a broken component gives its own error line.
std::vector<std::string> diagnostic_lines(const std::filesystem::path& data = {});

// "Audio : <libsndfile version> / soxr <libsoxr version>".
std::string audio_line();

// The UADE trial: zero or one line. Runs only when UADE is available and `data` holds
// "library.db": renders the library's first Amiga track (3-second loop limit) into a temporary
// cache that is removed afterwards; the library is only read.
std::optional<std::string> _check_amiga(const std::filesystem::path& data);

// "Sorties : chromecast 0, dlna 1, ..." from one discovery of a fresh output registry, with the
// families whose search failed (" - erreurs {'dlna': '...'}") and the audio library's version.
std::string outputs_line(const outputs::Outputs::Options& options = {});

// Writes "diagnostic.txt" into `folder` (every line ended by a line feed) and returns its path.
// Throws std::runtime_error when the file cannot be written.
std::filesystem::path check(const std::filesystem::path& folder);

// Line 1 and line 2 of the report.
std::string program_line();
std::string runtime_line();

}  // namespace corvane::app
