/*
 * Turns the player's printed text into format sets, subsong ranges and descriptions, and builds
 * the shell text that makes it print or convert. The two halves must agree: the "@@@" lines
 * printed by uade_info_script are what parse_get_info uses to tell files apart. For a conversion,
 * uade_args lists the arguments and uade_script joins them into one script, which
 * uade_shell_command can wrap for bash.
 */
#include "retro/uade_text.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <regex>
#include <stdexcept>

#include "util/text.hpp"
#include "util/utf8.hpp"

namespace corvane::retro {

namespace {

constexpr std::string_view kSpace = " \t\r\n\v\f";
using util::trim;

// Calls `f` with every line of `text` (without its line end).
template <typename F>
void for_each_line(std::string_view text, F&& f) {
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    f(line);
    start = end + 1;
  }
}

std::optional<int> to_int(std::string_view s) {
  int value = 0;
  auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  if (ec != std::errc() || ptr != s.data() + s.size()) return std::nullopt;
  return value;
}

// Only characters that a shell leaves alone in an argument count as plain. An empty word does not,
// so uade_script writes it as '' and it keeps its place among the arguments.
bool plain_word(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '.' || c == '=' || c == '-';
  });
}

}  // namespace

UadeFormats parse_eagleplayer_conf(std::string_view text) {
  UadeFormats formats;
  for_each_line(text, [&](std::string_view line) {
    line = line.substr(0, line.find('#'));
    constexpr std::string_view kKey = "prefixes=";
    std::size_t at = line.find(kKey);
    if (at == std::string_view::npos) return;
    std::string_view list = line.substr(at + kKey.size());
    list = list.substr(0, list.find_first_of(kSpace));
    std::size_t start = 0;
    // Empty items are skipped, between two commas or after a final one: "mod,,S3M" gives "mod" and
    // "s3m".
    while (start <= list.size()) {
      std::size_t end = std::min(list.find(',', start), list.size());
      std::string item = util::ascii_lower(trim(list.substr(start, end - start)));
      if (!item.empty()) formats.insert(std::move(item));
      start = end + 1;
    }
  });
  for (auto generic : UADE_TOO_GENERIC) formats.erase(std::string(generic));
  return formats;
}

std::optional<std::pair<int, int>> parse_subsongs_line(std::string_view line) {
  static const std::regex pattern(R"(^subsongs:\s+cur\s+(-?\d+)\s+min\s+(-?\d+)\s+max\s+(-?\d+))");
  std::match_results<std::string_view::const_iterator> m;
  if (!std::regex_search(line.begin(), line.end(), m, pattern)) return std::nullopt;
  auto min = to_int(std::string_view(&*m[2].first, m[2].length()));
  auto max = to_int(std::string_view(&*m[3].first, m[3].length()));
  if (!min || !max) return std::nullopt;
  return std::pair{*min, *max};
}

std::map<std::string, UadeInfo> parse_get_info(std::string_view text,
                                               const std::map<std::string, std::string>& names) {
  static const std::regex duration(R"('uade:duration':\s*(\d+(?:\.\d+)?))");
  std::map<std::string, UadeInfo> result;
  // Points into `names`, which outlives the loop. While it is null, lines are dropped: those
  // before the first marker, and those after an unknown index, which would otherwise be credited
  // to the previous file.
  const std::string* selected = nullptr;
  for_each_line(text, [&](std::string_view line) {
    if (line.substr(0, 4) == "@@@ ") {
      auto it = names.find(std::string(trim(line.substr(4))));
      selected = it == names.end() ? nullptr : &it->second;
      return;
    }
    if (!selected) return;
    if (auto range = parse_subsongs_line(line)) {
      // The record is created by the first line recognised for the file, so a file without one is
      // absent from the result. Range and duration may come in either order.
      UadeInfo& info = result[*selected];
      info.min = range->first;
      info.max = range->second;
      return;
    }
    std::match_results<std::string_view::const_iterator> m;
    if (std::regex_search(line.begin(), line.end(), m, duration)) {
      std::string number(m[1].first, m[1].second);
      try {
        // The right side is evaluated first, so a number that stod refuses creates no empty
        // record.
        result[*selected].duration = std::stod(number);
      } catch (const std::exception&) {
        // An out-of-range number is ignored.
      }
    }
  });
  return result;
}

std::map<std::string, std::string> parse_describe(std::string_view text) {
  std::map<std::string, std::string> record;
  for_each_line(text, [&](std::string_view line) {
    if (auto range = parse_subsongs_line(line)) {
      auto [min, max] = *range;
      // Widened before subtracting, because a range such as -2147483648 to 2147483647 overflows
      // int. For 0 to 3 the count is 3 - 0 + 1 = 4; an equal or reversed range gives "1".
      record["subsongs"] = max > min ? fmt::format("{} ({} \u00e0 {})",
                                                   static_cast<long long>(max) - min + 1, min, max)
                                     : "1";
      return;
    }
    std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) return;
    std::string_view field = trim(line.substr(0, colon));
    if (field != "playername" && field != "formatname" && field != "modulename") return;
    std::string_view value = trim(line.substr(colon + 1));
    if (!value.empty()) record[std::string(field)] = util::valid_utf8(value);
  });
  return record;
}

std::string sh_quote(std::string_view text) {
  // Between single quotes only the quote itself is special, so each one closes the quoting, adds
  // an escaped quote and opens it again: it's becomes 'it'\''s'.
  std::string quoted = "'";
  for (char c : text) {
    if (c == '\'')
      quoted += "'\\''";
    else
      quoted += c;
  }
  quoted += '\'';
  return quoted;
}

std::string windows_to_wsl(std::string_view path) {
  auto is_letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  // A bare "C:" passes and becomes "/mnt/c". "C:a.mod" is refused: it depends on the drive's
  // current folder, which is not known here.
  if (path.size() < 2 || !is_letter(path[0]) || path[1] != ':' ||
      (path.size() > 2 && path[2] != '\\' && path[2] != '/'))
    throw std::invalid_argument("chemin non convertible pour WSL : " + std::string(path));
  std::string rest(path.substr(2));
  std::replace(rest.begin(), rest.end(), '\\', '/');
  // Setting bit 0x20 lower-cases an ASCII letter ('D' 0x44 becomes 'd' 0x64); this relies on the
  // letter check above.
  char drive = static_cast<char>(path[0] | 0x20);
  return std::string("/mnt/") + drive + rest;
}

std::string uade_timeout_prefix(int seconds, bool have_timeout_command) {
  if (have_timeout_command) return "timeout " + std::to_string(seconds);
  // perl takes the seconds off its arguments, sets an alarm and replaces itself with the command
  // that follows. The alarm survives exec, so its signal ends the command when time runs out.
  return "perl -e 'alarm shift; exec @ARGV' " + std::to_string(seconds);
}

bool uade_option_allowed(std::string_view option) {
  return option == "--pal" || option == "--ntsc" || option == "--force-led=0" ||
         option == "--force-led=1";
}

std::vector<std::string> uade_args(const std::string& name, const std::string& output,
                                   std::optional<int> subsong, double loop_seconds,
                                   const std::string& format,
                                   const std::optional<std::vector<std::string>>& extra) {
  std::vector<std::string> args{"--one"};
  if (!extra) {
    args.emplace_back("--pal");
  } else {
    for (const auto& option : *extra)
      if (uade_option_allowed(option)) args.push_back(option);
  }
  if (subsong) {
    args.emplace_back("-s");
    args.push_back(std::to_string(*subsong));
  }
  // The range test guards the cast, which is undefined for NaN or a double too large for the
  // integer. Those values, and zero or less, give 0; fractions are cut, so 2.9 gives 2.
  long long loop =
      loop_seconds > 0 && loop_seconds < 1e9 ? static_cast<long long>(loop_seconds) : 0;
  for (std::string item :
       {std::string("-e"), format, std::string("-f"), output, std::string("-t"),
        std::to_string(UADE_MAX_SECONDS), std::string("-w"), std::to_string(loop),
        std::string("-y"), std::to_string(UADE_SILENCE_TIMEOUT), name})
    args.push_back(std::move(item));
  return args;
}

std::string uade_script_player(const std::vector<std::string>& player, bool quote) {
  std::string command;
  for (const auto& word : player) {
    if (!command.empty()) command += ' ';
    command += quote ? sh_quote(word) : word;
  }
  return command;
}

std::string uade_probe_script(std::string_view player, std::string_view configuration, bool quote) {
  return "test -x " + (quote ? sh_quote(player) : std::string(player)) + " && cat " +
         (quote ? sh_quote(configuration) : std::string(configuration));
}

std::string uade_info_script(std::string_view staging, std::string_view timeout_prefix,
                             std::string_view player) {
  // printf puts the marker on a fresh line even after output without a final line end.
  return "shopt -s dotglob nullglob; cd " + sh_quote(staging) +
         " && for d in */; do d=\"${d%/}\"; printf '\\n@@@ %s\\n' \"$d\"; "
         "(cd \"$d\" && for f in *; do " +
         std::string(timeout_prefix) + " " + std::string(player) +
         " -g \"$f\" 2>/dev/null; done); done";
}

std::string uade_describe_script(std::string_view staging, std::string_view timeout_prefix,
                                 std::string_view player, std::string_view name) {
  return "cd " + sh_quote(staging) + " && " + std::string(timeout_prefix) + " " +
         std::string(player) + " -g " + sh_quote(name);
}

std::vector<std::string> uade_shell_command(std::string_view bash, std::string_view script,
                                            const std::optional<std::string>& wsl_distro) {
  if (wsl_distro)
    return {"wsl.exe", "-d", *wsl_distro, "--exec", "bash", "-lc", std::string(script)};
  return {std::string(bash), "-c", std::string(script)};
}

std::string uade_script(std::string_view staging, std::string_view player,
                        const std::vector<std::string>& args) {
  std::string script = "cd " + sh_quote(staging) + " && " + std::string(player);
  for (std::size_t i = 0; i < args.size(); ++i) {
    bool last = i + 1 == args.size();
    script += ' ';
    // {"-s", "3", "a b.mod"} becomes -s 3 'a b.mod'. A path with "/" is quoted too, since
    // plain_word refuses that character.
    script += !last && plain_word(args[i]) ? args[i] : sh_quote(args[i]);
  }
  return script;
}

}  // namespace corvane::retro
