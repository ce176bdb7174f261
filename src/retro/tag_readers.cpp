/*
 * Builds the tags of a retro file by kind, from bounded reads of its bytes, the output of external
 * tools and, for some console files, a libgme probe. read_retro_tags picks the reader, which
 * passes what it gathered to a parser or fills the record itself, with display_name supplying a
 * title. Tool runs started here go through tool_output, and a failed one becomes empty input.
 * Modules can be read in one batch first and their fields handed to read_retro_tags, which spares
 * a run per file.
 */
#include "retro/tag_readers.hpp"

#include "platform/game_music.hpp"

#include "retro/classify.hpp"
#include "retro/fallback_render.hpp"
#include "retro/staging.hpp"
#include "retro/tags_game.hpp"
#include "retro/tags_midi.hpp"
#include "retro/tags_module.hpp"
#include "retro/tags_sid.hpp"
#include "retro/tags_stream.hpp"
#include "retro/tool_paths.hpp"
#include "retro/tools.hpp"
#include "util/file.hpp"

#include <algorithm>
#include <exception>
#include <optional>

namespace corvane::retro {
namespace {

namespace fs = std::filesystem;

// Standard output of a tool run, or nothing when it cannot start or runs past its time.
std::optional<std::string> tool_output(const std::vector<std::string>& argv,
                                       const fs::path& cwd = {}) {
  try {
    // Only the text is kept. The exit status is not looked at here, so partial output can still
    // reach the parsers.
    return run_tool(argv, TAG_TOOL_TIMEOUT, cwd).out;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

}  // namespace

RetroTags read_module_tags(const RetroTools& tools, const fs::path& path) {
  const auto info = read_module_info(tools, {path});
  return module_tags_from_fields(info.front().value_or(ModuleFields{}),
                                 display_name(tools, path, Kind::module));
}

// One openmpt123 run serves all the paths. The result starts with one empty entry per path and
// stays so when the run fails; an empty list returns before any run.
std::vector<std::optional<ModuleFields>> read_module_info(const RetroTools& tools,
                                                          const std::vector<fs::path>& paths) {
  std::vector<std::optional<ModuleFields>> info(paths.size());
  if (paths.empty()) return info;
  try {
    std::vector<std::string> argv{tools.paths().openmpt.string(), "--info"};
    for (auto& arg : tools.openmpt_banner_args()) argv.push_back(std::move(arg));
    // Ends the options, so a file name that begins with "-" is not taken for one.
    argv.push_back("--");
    for (const fs::path& path : paths) argv.push_back(tool_argument(path));
    if (const auto output = tool_output(argv)) {
      // A single file gets no "Playlist" line to split on.
      if (paths.size() == 1)
        info.front() = parse_module_info(*output);
      else
        info = parse_module_info_batch(*output, paths.size());
    }
  } catch (const std::exception&) {
    std::fill(info.begin(), info.end(), std::nullopt);
  }
  return info;
}

RetroTags read_sid_tags(const RetroTools& tools, const fs::path& path,
                        const SongLengths& songlengths, double default_length) {
  // An unreadable file goes to the parser as empty bytes, together with the display name and the
  // default length.
  return sid_tags_from_bytes(util::read_head(path, SID_READ_LIMIT).value_or(""), songlengths,
                             default_length, display_name(tools, path, Kind::sid));
}

RetroTags read_amiga_tags(const RetroTools& tools, const fs::path& path) {
  RetroTags tags;
  tags.title = display_name(tools, path, Kind::amiga);
  tags.genre = "Amiga " + codec_of(tools, path, Kind::amiga);
  return tags;
}

std::vector<ZxtuneRow> _zxtune_index(const RetroTools& tools, const fs::path& path) {
  try {
    // The tool runs inside this folder, so the relative name index.csv lands in it. Folder and
    // index are deleted on every way out, after the text has been read.
    const ScopedFolder work = ScopedFolder::make_temporary("corvane-zx-");
    const auto output =
        tool_output({tools.paths().zxtune.string(), "--index",
                     "filename=index.csv,csv=[Subpath]|[Title]|[Author]|[Program]|[Date]",
                     "--quiet", tool_argument(path)},
                    work.path());
    // Nothing here means the tool did not start or ran out of time, so an index left half written
    // is not read.
    if (!output) return {};
    return parse_zxtune_index(
        util::read_head(work.path() / "index.csv", ZXTUNE_INDEX_LIMIT).value_or(""));
  } catch (const std::exception&) {
    return {};
  }
}

namespace {
// What libgme reads of a console file: the texts of its first track and its track count.
struct GameHeader {
  std::string title, author, game, copyright;
  std::optional<double> length;
  int songs = 0;
};

// Gives an empty header, with songs at 0, when libgme reports no track or cannot read the file.
GameHeader game_header(const fs::path& path) {
  try {
    // libgme runs in a child process: a hostile file cannot take the scan down with it.
    const platform::GameFileInfo file = platform::probe_game_file(path.string(), SAMPLE_RATE);
    GameHeader header;
    header.songs = file.tracks;
    if (header.songs <= 0) return {};
    const platform::GameTrackInfo& info = file.first;
    // A multi-track file is named after its game; its tracks are numbered by the library.
    header.title = header.songs == 1 && !info.song.empty() ? info.song : info.game;
    header.author = info.author;
    header.game = info.game;
    header.copyright = info.copyright;
    // In a file of several tracks the first one's length says nothing about the rest, so it is
    // left out.
    if (header.songs == 1) header.length = info.length;
    return header;
  } catch (const platform::GameMusicError&) {
    return {};  // a file libgme cannot read keeps what the header readers found
  }
}
}  // namespace

// Each text comes from the first source that has it: zxtune123's index, then the PSF tags, then
// libgme. The libgme probe runs only when the index is empty and game_in_process accepts the
// extension.
RetroTags read_game_tags(const RetroTools& tools, const fs::path& path) {
  const std::string bytes = util::read_head(path, GAME_READ_LIMIT).value_or("");
  const PsfTags psf = _psf_tags(bytes);
  const std::vector<ZxtuneRow> rows = _zxtune_index(tools, path);
  const ZxtuneRow first = rows.empty() ? ZxtuneRow{} : rows.front();
  const std::string ext = extension_of(path);
  auto psf_tag = [&](std::string_view name) {
    const auto found = psf.find(name);
    return found == psf.end() ? std::string() : found->second;
  };

  RetroTags tags;
  // PSF tags win over the extension. The playing time includes the fade: a length of 90 and a fade
  // of 10 give 100 seconds, and a missing tag counts as 0.
  if (!psf.empty()) {
    const auto found_length = psf.find("length");
    const auto found_fade = psf.find("fade");
    tags.duration = _parse_time(found_length == psf.end() ? "0" : found_length->second) +
                    _parse_time(found_fade == psf.end() ? "0" : found_fade->second);
  } else if (ext == "spc") {
    tags.duration = _spc_seconds(bytes);
  } else if (ext == "vgm" || ext == "vgz") {
    tags.duration = _vgm_seconds(bytes);
  }
  int songs = 0;
  // Only rows whose subpath is that of a subsong count. With none, libgme's track count is used
  // below, and 1 if that is 0 too.
  for (const auto& row : rows) songs += is_subsong_subpath(row.subpath) ? 1 : 0;

  auto first_of = [](const std::string& a, const std::string& b) { return a.empty() ? b : a; };
  // Without zxtune123's index, libgme's own reading of the header (NSFE, GBS, SPC and GD3 texts,
  // track counts, lengths) stands in for it.
  const GameHeader engine =
      rows.empty() && tools.game_in_process(ext) ? game_header(path) : GameHeader{};
  tags.title = first_of(first_of(first_of(first.title, psf_tag("title")), engine.title),
                        display_name(tools, path, Kind::game));
  tags.artist = first_of(first_of(first.author, psf_tag("artist")), engine.author);
  tags.album = first_of(first_of(first.program, psf_tag("game")), engine.game);
  // libgme's length fills in only when the readers above found none. The bound comes after it, so
  // that it covers every source.
  if (tags.duration <= 0 && engine.length) tags.duration = *engine.length;
  tags.duration = bounded_seconds(tags.duration, MAX_GAME_SECONDS);
  if (songs == 0) songs = engine.songs;
  tags.genre = _system(path, GAME_SYSTEMS);
  tags.codec = ascii_upper(ext);
  tags.year = _year(first.date);
  if (tags.year.empty()) tags.year = _year(psf_tag("year"));
  if (tags.year.empty()) tags.year = _year(engine.copyright);
  tags.songs = songs == 0 ? 1 : songs;
  return tags;
}

RetroTags read_stream_tags(const RetroTools& tools, const fs::path& path) {
  if (tools.stream_through_ffmpeg(extension_of(path))) {
    // ffmpeg knows no loop points: the length is that of the passes it is decoded with.
    const StreamProbe probe = probe_stream(tools, path);
    RetroTags tags;
    tags.title = display_name(tools, path, Kind::stream);
    tags.duration = probe.length ? *probe.length * STREAM_MIN_PASSES : 0;
    tags.songs = probe.streams;
    tags.genre = _system(path, STREAM_SYSTEMS);
    tags.codec = ascii_upper(extension_of(path));
    return tags;
  }
  // -m asks vgmstream for the metadata without decoding, and -I for JSON. A failed run passes on
  // an empty text.
  const auto output =
      tool_output({tools.paths().vgmstream.string(), "-m", "-I", tool_argument(path)});
  RetroTags tags = stream_tags_from_output(output.value_or(std::string()),
                                           display_name(tools, path, Kind::stream));
  tags.genre = _system(path, STREAM_SYSTEMS);
  tags.codec = ascii_upper(extension_of(path));
  return tags;
}

RetroTags read_midi_tags(const RetroTools& tools, const fs::path& path) {
  return midi_tags_from_bytes(util::read_head(path, MIDI_READ_LIMIT).value_or(""),
                              display_name(tools, path, Kind::midi), extension_of(path));
}

// module_info holds fields from an earlier run; null makes a module start openmpt123 for itself
// alone. songlengths and sid_length are used only for SID files.
RetroTags read_retro_tags(const RetroTools& tools, const fs::path& path, Kind kind,
                          const SongLengths& songlengths, double sid_length,
                          const ModuleFields* module_info) {
  switch (kind) {
    case Kind::module:
      if (module_info)
        return module_tags_from_fields(*module_info, display_name(tools, path, Kind::module));
      return read_module_tags(tools, path);
    case Kind::sid:
      return read_sid_tags(tools, path, songlengths, sid_length);
    case Kind::amiga:
      return read_amiga_tags(tools, path);
    case Kind::game:
      return read_game_tags(tools, path);
    case Kind::stream:
      return read_stream_tags(tools, path);
    case Kind::midi:
      return read_midi_tags(tools, path);
    // Audio has no reader here: it leaves the switch and gets a record with only the title set.
    case Kind::audio:
      break;
  }
  RetroTags tags;
  tags.title = display_name(tools, path, kind);
  return tags;
}

}  // namespace corvane::retro
