#pragma once
// The texts exchanged with UADE's player: its format list, its "-g" information lines, and the
// shell command lines that start it. Pure functions, safe from any thread.

#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::retro {

inline constexpr int UADE_MAX_SECONDS = 1200;          // longest conversion ("-t")
inline constexpr int UADE_SILENCE_TIMEOUT = 5;         // seconds of silence that end a song ("-y")
inline constexpr int UADE_DEFAULT_LOOP_SECONDS = 300;  // default subsong time limit ("-w")

// Declared names too common to be taken for Amiga music.
inline constexpr std::string_view UADE_TOO_GENERIC[] = {
    "pp", "bin", "dat", "doc", "exe", "lha", "lzh", "nfo", "txt", "zip", "data", "info", "readme"};

using UadeFormats = std::set<std::string>;

// The lower-case prefixes and extensions that an eagleplayer.conf declares ("prefixes=a,b,c" on a
// line, "#" starting a comment), less UADE_TOO_GENERIC.
UadeFormats parse_eagleplayer_conf(std::string_view text);

struct UadeInfo {
  int min = 0;
  int max = 0;
  double duration = 0.0;
  bool operator==(const UadeInfo&) const = default;
};

// Parses the output of the batched "-g" runs: "@@@ <index>" selects the file `names[index]`
// (an unknown index selects nothing), then "subsongs: cur N min N max N" and "'uade:duration': S"
// lines fill its record. The result is keyed by the names' values.
std::map<std::string, UadeInfo> parse_get_info(std::string_view text,
                                               const std::map<std::string, std::string>& names);

// The "subsongs:" line's min and max, when `line` is one.
std::optional<std::pair<int, int>> parse_subsongs_line(std::string_view line);

// The description of one file from its "-g" output: "playername", "formatname", "modulename"
// (non-empty, trimmed, valid UTF-8) and "subsongs" ("4 (0 à 3)", or "1").
std::map<std::string, std::string> parse_describe(std::string_view text);

// `text` in single quotes for a POSIX shell.
std::string sh_quote(std::string_view text);

// "D:\Music\a.mod" -> "/mnt/d/Music/a.mod". Throws std::invalid_argument ("chemin non convertible
// pour WSL : <path>") for a path without a drive letter or a network path.
std::string windows_to_wsl(std::string_view path);

// The shell prefix that limits a command to `seconds`: "timeout N", or the perl form when the
// system has no timeout command (macOS).
std::string uade_timeout_prefix(int seconds, bool have_timeout_command = true);

// Whether an extra player option may be passed on ("--pal", "--ntsc", "--force-led=0|1").
bool uade_option_allowed(std::string_view option);

// The player's arguments for one conversion, the module's name last. Without an `extra` list at
// all, "--pal" is passed; otherwise only its allowed options.
std::vector<std::string> uade_args(const std::string& name, const std::string& output,
                                   std::optional<int> subsong, double loop_seconds,
                                   const std::string& format,
                                   const std::optional<std::vector<std::string>>& extra);

// The player command as written in a script: each word quoted, except on Windows (WSL), where the
// fixed "~/..." path must stay unquoted for the shell to expand it.
std::string uade_script_player(const std::vector<std::string>& player, bool quote = true);

// The availability test: "test -x <player> && cat <configuration>" (paths quoted unless told not
// to).
std::string uade_probe_script(std::string_view player, std::string_view configuration,
                              bool quote = true);

// The batched "-g" runs: in `staging`, for each sub-folder a line "@@@ <name>" (on a fresh line),
// then `<timeout prefix> <player> -g <file>` for its file, the player's error output discarded.
std::string uade_info_script(std::string_view staging, std::string_view timeout_prefix,
                             std::string_view player);

// One "-g" run: "cd <staging> && <timeout prefix> <player> -g <name>".
std::string uade_describe_script(std::string_view staging, std::string_view timeout_prefix,
                                 std::string_view player, std::string_view name);

// The shell that runs a script: "bash" "-c" script, or, with a WSL distribution,
// "wsl.exe" "-d" distro "--exec" "bash" "-lc" script (a login shell sets the search path).
std::vector<std::string> uade_shell_command(std::string_view bash, std::string_view script,
                                            const std::optional<std::string>& wsl_distro = {});

// "cd <staging> && <player> <args>": plain arguments unquoted, every other one quoted, and the
// last one (the module's name) always quoted. `player` is inserted as given.
std::string uade_script(std::string_view staging, std::string_view player,
                        const std::vector<std::string>& args);

}  // namespace corvane::retro
