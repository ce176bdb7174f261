#pragma once
// The program logger: an opt-in debug log, off by default and writing nowhere while off. When on,
// every record is formatted, masked of secrets (scrub), then appended to a size-limited file with
// one previous copy and kept in a memory ring of the last lines. Any thread may log.

#include <fmt/format.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace corvane {

// Masks secrets in a message: the token of a media address ("/m/<token>/", "/live/<token>/"), the
// credential after "Bearer", and the value after a "token" name. Never throws on any byte sequence.
std::string scrub(std::string_view text);

enum class LogLevel { debug, info, warning, error };

class Logger {
 public:
  static constexpr std::uintmax_t MAX_BYTES = 2'097'152;  // the file rolls over at this size
  static constexpr std::size_t MEMORY = 200;              // lines kept in the memory ring

  explicit Logger(std::string name = "corvane");
  ~Logger();
  Logger(const Logger&) = delete;
  Logger& operator=(const Logger&) = delete;

  template <class... A>
  void debug(fmt::format_string<A...> format, A&&... args) {
    emit(LogLevel::debug, format, std::forward<A>(args)...);
  }
  template <class... A>
  void info(fmt::format_string<A...> format, A&&... args) {
    emit(LogLevel::info, format, std::forward<A>(args)...);
  }
  template <class... A>
  void warning(fmt::format_string<A...> format, A&&... args) {
    emit(LogLevel::warning, format, std::forward<A>(args)...);
  }
  template <class... A>
  void error(fmt::format_string<A...> format, A&&... args) {
    emit(LogLevel::error, format, std::forward<A>(args)...);
  }

  // Turns the log on (file created with its folder when missing) or off. The path is remembered in
  // both cases, so tail() and read_all() can read the file of an earlier run. Throws
  // std::filesystem::filesystem_error or std::runtime_error when the file cannot be opened; the log
  // then stays off.
  void configure(const std::filesystem::path& file, bool enabled);
  bool enabled() const { return enabled_.load(std::memory_order_acquire); }

  // The last n lines (n clamped to 1..MEMORY): from the memory ring when it holds lines, else from
  // the end of the file, else none. Never throws on a read error (gives an empty list).
  std::vector<std::string> tail(int n = 20);

  // The previous copy followed by the current file, undecodable bytes replaced; empty when no path
  // was ever configured.
  std::string read_all();

 private:
  struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
  };
  using File = std::unique_ptr<std::FILE, FileCloser>;

  template <class... A>
  void emit(LogLevel level, fmt::format_string<A...> format, A&&... args) {
    if (!enabled()) return;  // cheap path: nothing is formatted while the log is off
    write(level, fmt::format(format, std::forward<A>(args)...));
  }
  void write(LogLevel level, std::string_view message);
  void write_file(const std::string& line);
  void open_locked();
  std::filesystem::path path_copy() const;

  const std::string name_;
  std::atomic<bool> enabled_{false};

  mutable std::mutex configure_mutex_;  // configure(), and the remembered path
  std::filesystem::path path_;

  std::mutex file_mutex_;     // the file destination: its path, open file and size
  bool file_wanted_ = false;  // on: a file that failed to reopen after a roll-over is tried again
  std::filesystem::path file_path_;
  File file_;
  std::uintmax_t size_ = 0;

  std::mutex ring_mutex_;
  std::deque<std::string> ring_;
};

// The process-wide program logger, named "corvane". It is never destroyed, so threads still running
// at exit may keep logging.
Logger& log();

}  // namespace corvane
