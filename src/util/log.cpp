/*
 * Formats each record as one line, masks secrets in its message, appends it to a log file and then
 * keeps it in a memory ring. Three mutexes split the state: configure_mutex_ for the remembered
 * path, file_mutex_ for the open file, ring_mutex_ for the ring. configure() takes file_mutex_
 * while holding configure_mutex_, so no code may take them in the opposite order. The file is
 * opened by configure() and reopened by write_file() after a roll-over or a failed attempt; tail()
 * and read_all() read through the path, not the open handle.
 */
#include "util/log.hpp"

#include "util/file.hpp"
#include "util/time.hpp"
#include "util/utf8.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <system_error>

namespace corvane {
namespace {

constexpr const char* TIME_FORMAT = "%Y-%m-%d %H:%M:%S";

std::string_view level_name(LogLevel level) {
  switch (level) {
    case LogLevel::debug:
      return "DEBUG";
    case LogLevel::info:
      return "INFO";
    case LogLevel::warning:
      return "WARNING";
    case LogLevel::error:
      return "ERROR";
  }
  // Reached for a value outside the enumerators, which a cast can produce.
  return "INFO";
}

// --- Masking -----------------------------------------------------------------------------------

bool is_token_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '-';
}

// Counts the token characters from i on; 0 when i is at or past the end.
std::size_t token_run(std::string_view s, std::size_t i) {
  std::size_t j = i;
  while (j < s.size() && is_token_char(s[j])) ++j;
  return j - i;
}

// lower_word must be in lower case, as just the text's side is folded. i must not exceed s.size(),
// or the unsigned subtraction would wrap round and the loop read past the end.
bool iequals_at(std::string_view s, std::size_t i, std::string_view lower_word) {
  if (s.size() - i < lower_word.size()) return false;
  for (std::size_t k = 0; k < lower_word.size(); ++k) {
    char c = s[i + k];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != lower_word[k]) return false;
  }
  return true;
}

// Byte length of the Unicode white-space character encoded at s[i], or 0 when there is none.
std::size_t space_at(std::string_view s, std::size_t i) {
  // Bytes past the end read as 0, which matches no case below, so a cut sequence gives 0 and scans
  // stop at the end of the text.
  const auto byte = [&](std::size_t k) -> unsigned {
    return i + k < s.size() ? static_cast<unsigned char>(s[i + k]) : 0u;
  };
  const unsigned b0 = byte(0);
  if ((b0 >= 0x09 && b0 <= 0x0D) || (b0 >= 0x1C && b0 <= 0x20)) return 1;
  if (b0 == 0xC2 && (byte(1) == 0x85 || byte(1) == 0xA0)) return 2;  // U+0085, U+00A0
  if (b0 == 0xE1 && byte(1) == 0x9A && byte(2) == 0x80) return 3;    // U+1680
  if (b0 == 0xE2 && byte(1) == 0x80) {
    const unsigned b2 = byte(2);
    if ((b2 >= 0x80 && b2 <= 0x8A) || b2 == 0xA8 || b2 == 0xA9 || b2 == 0xAF)
      return 3;  // U+2000..U+200A, U+2028, U+2029, U+202F
  }
  if (b0 == 0xE2 && byte(1) == 0x81 && byte(2) == 0x9F) return 3;  // U+205F
  if (b0 == 0xE3 && byte(1) == 0x80 && byte(2) == 0x80) return 3;  // U+3000
  return 0;
}

// "/m/<token>/" and "/live/<token>/" with a token of 8 or more characters. The closing "/" is not
// consumed, so a following segment is examined too.
std::string mask_media_addresses(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  std::size_t i = 0;
  while (i < s.size()) {
    if (s[i] == '/') {
      bool masked = false;
      for (std::string_view prefix : {std::string_view("m/"), std::string_view("live/")}) {
        if (s.substr(i + 1).substr(0, prefix.size()) != prefix) continue;
        const std::size_t start = i + 1 + prefix.size();
        const std::size_t run = token_run(s, start);
        if (run >= 8 && start + run < s.size() && s[start + run] == '/') {
          out.append(s.substr(i, start - i)).append("***");
          i = start + run;
          masked = true;
        }
        // The prefixes begin with different letters, so once one has matched the other cannot.
        break;
      }
      if (masked) continue;
    }
    out += s[i++];
  }
  return out;
}

// "Bearer" (any case), white space, then a run of non-white-space characters.
std::string mask_bearer(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  std::size_t i = 0;
  while (i < s.size()) {
    if (iequals_at(s, i, "bearer")) {
      std::size_t j = i + 6;
      while (const std::size_t k = space_at(s, j)) j += k;
      std::size_t end = j;
      while (end < s.size() && space_at(s, end) == 0) ++end;
      // At least one white-space character and one credential byte are required. For "Bearer abc",
      // j is 7 and end is 10, giving "Bearer ***".
      if (j > i + 6 && end > j) {
        out.append(s.substr(i, j - i)).append("***");
        i = end;
        continue;
      }
    }
    out += s[i++];
  }
  return out;
}

// "token" (any case), separators (quotes, "=", ":", white space), then 8 or more token characters.
std::string mask_token_values(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  std::size_t i = 0;
  while (i < s.size()) {
    if (iequals_at(s, i, "token")) {
      std::size_t j = i + 5;
      while (j < s.size()) {
        const char c = s[j];
        if (c == '"' || c == '\'' || c == '=' || c == ':') {
          ++j;
        } else if (const std::size_t k = space_at(s, j)) {
          j += k;
        } else {
          break;
        }
      }
      const std::size_t run = token_run(s, j);
      // Without a separator, as in "tokenizer", the word is plain text. In "token=abcdefgh", j is
      // 6 and run is 8, giving "token=***".
      if (j > i + 5 && run >= 8) {
        out.append(s.substr(i, j - i)).append("***");
        i = j + run;
        continue;
      }
    }
    out += s[i++];
  }
  return out;
}

std::filesystem::path previous_copy(const std::filesystem::path& path) {
  auto copy = path;
  copy += ".1";
  return copy;
}

}  // namespace

// The output of one pass is the input of the next. "*" is not a token character, so the token pass
// cannot take a mask for a value.
std::string scrub(std::string_view text) {
  return mask_token_values(mask_bearer(mask_media_addresses(text)));
}

Logger::Logger(std::string name) : name_(std::move(name)) {}

Logger::~Logger() = default;

// Asking for the state already in force changes just the remembered path.
void Logger::configure(const std::filesystem::path& file, bool enabled) {
  std::lock_guard lock(configure_mutex_);
  path_ = file;
  if (enabled && !enabled_.load()) {
    {
      std::lock_guard file_lock(file_mutex_);
      file_path_ = file;
      open_locked();
      // Set after open_locked(), which may throw: a failed start then leaves both this flag and
      // enabled_ false.
      file_wanted_ = true;
    }
    enabled_.store(true, std::memory_order_release);
    // Needs enabled_ already true, since emit() drops records while it is false, and file_mutex_
    // released, since write_file() locks it.
    info("Journal de débogage activé");
  } else if (!enabled && enabled_.load()) {
    // Written before the flag falls, or emit() would drop it.
    info("Journal de débogage désactivé");
    enabled_.store(false, std::memory_order_release);
    std::lock_guard file_lock(file_mutex_);
    file_wanted_ = false;
    file_.reset();
  }
}

// The caller holds file_mutex_. file_ stays null when this throws, which is how write_file() knows
// to try again.
void Logger::open_locked() {
  file_.reset();
  if (file_path_.has_parent_path()) std::filesystem::create_directories(file_path_.parent_path());
#ifdef _WIN32
  File file(_wfopen(file_path_.c_str(), L"ab"));
#elif defined(__linux__)
  File file(std::fopen(file_path_.c_str(), "abe"));  // close-on-exec: tools must not inherit it
#else
  File file(std::fopen(file_path_.c_str(), "ab"));
#endif
  if (!file) {
    throw std::runtime_error("Impossible d'ouvrir le journal " + file_path_.string() + " : " +
                             std::strerror(errno));
  }
  // Append mode keeps the lines of earlier runs, so the count towards MAX_BYTES starts from the
  // size on disk.
  std::error_code error;
  const auto size = std::filesystem::file_size(file_path_, error);
  size_ = error ? 0 : size;
  file_ = std::move(file);
}

void Logger::write(LogLevel level, std::string_view message) {
  // The level is padded to 7, the length of "WARNING", so the columns line up.
  std::string line =
      fmt::format("{} {:<7} {} : {}", util::format_local_time(util::epoch_now(), TIME_FORMAT),
                  level_name(level), name_, scrub(message));
  // The file comes first because the line is then moved into the ring; a line the file loses is
  // still kept there.
  write_file(line);
  std::lock_guard lock(ring_mutex_);
  ring_.push_back(std::move(line));
  while (ring_.size() > MEMORY) ring_.pop_front();
}

void Logger::write_file(const std::string& line) {
  std::lock_guard lock(file_mutex_);
  if (!file_wanted_) return;
  try {
    if (!file_) open_locked();
  } catch (const std::exception&) {
    return;  // the line is lost; the next one tries again
  }
  // One more for the line feed. With size_ at 2,097,100, a 51-byte line reaches 2,097,152 and
  // rolls the file over.
  const std::uintmax_t bytes = line.size() + 1;
  // An empty file is never rolled over: that would only replace the previous copy by nothing.
  if (size_ > 0 && size_ + bytes >= MAX_BYTES) {
    // Closed before the rename, which Windows refuses while the file is open this way. If the
    // rename fails, open_locked() reads the full size again and the next line makes a new attempt.
    file_.reset();
    std::error_code ignored;
    std::filesystem::remove(previous_copy(file_path_), ignored);
    std::filesystem::rename(file_path_, previous_copy(file_path_), ignored);
    try {
      open_locked();
    } catch (const std::exception&) {
      return;  // the line is lost; the next one tries again
    }
  }
  std::fwrite(line.data(), 1, line.size(), file_.get());
  std::fputc('\n', file_.get());
  // Hands the line to the system at once, so that readers opening the file by its path see it.
  std::fflush(file_.get());
  const long position = std::ftell(file_.get());  // the end of the file in append mode
  size_ = position >= 0 ? static_cast<std::uintmax_t>(position) : size_ + bytes;
}

// Gives a copy, so callers read the file without holding the lock.
std::filesystem::path Logger::path_copy() const {
  std::lock_guard lock(configure_mutex_);
  return path_;
}

std::vector<std::string> Logger::tail(int n) {
  // Zero and negative n become 1, and 500 becomes 200.
  const auto count = static_cast<std::size_t>(std::clamp(n, 1, static_cast<int>(MEMORY)));
  {
    std::lock_guard lock(ring_mutex_);
    if (!ring_.empty()) {
      const auto first =
          ring_.size() > count ? ring_.end() - static_cast<std::ptrdiff_t>(count) : ring_.begin();
      // Copied while the lock is held, as a writer may pop the front at any time.
      return {first, ring_.end()};
    }
  }
  try {
    const auto path = path_copy();
    if (path.empty()) return {};
    const auto text = util::try_read_file(path);
    if (!text) return {};
    std::vector<std::string> lines;
    std::istringstream in(util::valid_utf8(*text));
    for (std::string line; std::getline(in, line);) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      lines.push_back(std::move(line));
    }
    if (lines.size() > count)
      lines.erase(lines.begin(), lines.end() - static_cast<std::ptrdiff_t>(count));
    return lines;
  } catch (const std::exception&) {
    return {};
  }
}

std::string Logger::read_all() {
  {
    // Released before path_copy() locks configure_mutex_: holding both would reverse the order of
    // configure() and could deadlock.
    std::lock_guard lock(file_mutex_);
    if (file_) std::fflush(file_.get());
  }
  const auto path = path_copy();
  if (path.empty()) return {};
  std::string all;
  // Older lines come first; a file that gives no text is skipped.
  for (const auto& file : {previous_copy(path), path}) {
    if (auto text = util::try_read_file(file)) all += util::valid_utf8(*text);
  }
  return all;
}

// The local static is initialised once even when several threads make the first call.
Logger& log() {
  static Logger* const logger = new Logger("corvane");
  return *logger;
}

}  // namespace corvane
