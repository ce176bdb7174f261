/*
 * Gathers what is known of a track into labelled French text rows for an information sheet.
 * file_info starts with a section common to all tracks, then adds either the audio properties or
 * the rows that retro_rows picks by kind. legacy_details uses the same retro_rows but returns them
 * flat, without the common section. Module data comes from the text output of openmpt123, which
 * parse_module_details reads line by line; the other kinds use file headers, UADE or the track's
 * own fields. Several unreadable sources give a row saying so, so the rest of the sheet still
 * shows.
 */
#include "retro/info_sheet.hpp"

#include "platform/tag_reader.hpp"
#include "retro/classify.hpp"
#include "retro/tags_common.hpp"
#include "retro/tags_midi.hpp"
#include "retro/tags_sid.hpp"
#include "retro/uade_bridge.hpp"
#include "util/digest.hpp"
#include "util/file.hpp"
#include "util/text.hpp"
#include "util/time.hpp"
#include "util/utf8.hpp"

#include <fmt/format.h>

#include <cmath>
#include <map>

namespace corvane::retro {
namespace {

namespace fs = std::filesystem;

// Bounds the wait for openmpt123 in module_details.
constexpr std::chrono::seconds MODULE_TIMEOUT{60};
// Widths are counted in characters, not bytes, and the text is cut after it has been made
// printable.
constexpr std::size_t MESSAGE_WIDTH = 120;
constexpr std::size_t MESSAGE_LINES = 256;
constexpr std::size_t MIDI_TEXT_ROWS = 6;
constexpr std::size_t MIDI_TEXT_WIDTH = 200;

// The keys also define which kinds is_tool_kind accepts, and file_info dereferences its lookup
// here on the strength of that test. The transparent comparator allows lookups by string_view.
const std::map<std::string, std::string, std::less<>> TOOL_TITLES = {
    {"game", "Musique de console"}, {"stream", "Flux audio de jeu"}, {"midi", "MIDI"}};

// Module fields shown, with their labels.
const std::map<std::string, std::string, std::less<>> MODULE_LABELS = {
    {"type", "Type"},
    {"tracker", "Tracker"},
    {"title", "Titre (module)"},
    {"artist", "Artiste (module)"},
    {"duration", "Durée calculée"},
    {"subsongs", "Sous-morceaux"},
    {"channels", "Canaux"},
    {"orders", "Ordres"},
    {"patterns", "Patterns"},
    {"instruments", "Instruments"},
    {"samples", "Samples"},
};

bool is_tool_kind(std::string_view kind) {
  return TOOL_TITLES.contains(kind);
}

// Valid UTF-8 with control characters (a tab included) shown as spaces.
std::string printable(std::string_view text) {
  // Repairing the encoding comes first, so that the loop further down can treat C2 and the byte
  // after it as one whole character.
  std::string out = util::valid_utf8(text);
  for (char& c : out) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) c = ' ';
  }
  // C1 controls (U+0080..U+009F, as Latin-1 bytes decode them) are two bytes: C2 80..C2 9F.
  std::string clean;
  clean.reserve(out.size());
  for (std::size_t i = 0; i < out.size(); ++i) {
    // Both bytes of a C1 control become a single space: 41 C2 85 42 gives "A B". Other characters
    // that start with C2, such as C2 A9, are copied unchanged.
    if (static_cast<unsigned char>(out[i]) == 0xC2 && i + 1 < out.size() &&
        static_cast<unsigned char>(out[i + 1]) >= 0x80 &&
        static_cast<unsigned char>(out[i + 1]) <= 0x9F) {
      clean += ' ';
      ++i;
    } else {
      clean += out[i];
    }
  }
  return clean;
}

std::string hex_address(unsigned value) {
  return fmt::format("${:04X}", value);
}

// Gives nothing for a missing path, a folder or a failed query. The error_code overloads keep such
// failures from throwing, and callers show them as "fichier introuvable" or as unavailable
// details.
std::optional<std::uint64_t> size_of(const fs::path& path) {
  std::error_code error;
  if (!fs::is_regular_file(path, error)) return std::nullopt;
  const auto size = fs::file_size(path, error);
  if (error) return std::nullopt;
  return size;
}

std::string extension_upper(const fs::path& path) {
  return ascii_upper(extension_of(path));
}

// Each property is optional: one that is absent gives no row, and neither does a rate, resolution
// or channel count of zero.
SheetRows audio_rows(const fs::path& path) {
  auto file = platform::open_tags(path);
  if (!file) return {{"Détails", "illisibles"}};
  const platform::StreamInfo info = file->stream();
  SheetRows rows;
  if (info.bitrate) {
    std::string value = fmt::format("{} kb/s", *info.bitrate);
    if (info.bitrate_mode) value += " (" + *info.bitrate_mode + ")";
    rows.emplace_back("Débit", value);
  }
  // Dividing by 1000.0 keeps the fraction: 44100 shows as 44.1 kHz.
  if (info.sample_rate && *info.sample_rate > 0)
    rows.emplace_back("Fréquence", fmt::format("{} kHz", *info.sample_rate / 1000.0));
  if (info.bits && *info.bits > 0)
    rows.emplace_back("Résolution", fmt::format("{} bits", *info.bits));
  if (info.channels && *info.channels > 0) {
    const int n = *info.channels;
    rows.emplace_back("Canaux", n == 1 ? "mono" : n == 2 ? "stéréo" : std::to_string(n));
  }
  if (info.encoder && !info.encoder->empty())
    rows.emplace_back("Encodeur", util::valid_utf8(*info.encoder));
  if (!info.summary.empty()) rows.emplace_back("Détails techniques", info.summary);
  return rows;
}

SheetRows sid_rows(const SheetTrack& track) {
  // At most SID_READ_LIMIT bytes are read, and a file that cannot be read is parsed as empty text.
  const std::string bytes = util::read_head(track.path, SID_READ_LIMIT).value_or("");
  SidHeader header;
  try {
    header = parse_sid_header(bytes);
  } catch (const SidHeaderError&) {
    return {{"Détails", "en-tête SID illisible"}};
  }
  SheetRows rows;
  // Ten is the most rows this function can add, counting the optional ones; a new row needs a
  // larger number.
  rows.reserve(10);  // every row below fits: no reallocation (and no false bounds warning at -O3)
  rows.emplace_back("Format", fmt::format("{} v{}", header.rsid ? "RSID" : "PSID", header.version));
  rows.emplace_back("Titre (en-tête)", header.title);
  rows.emplace_back("Auteur", header.author);
  rows.emplace_back("Publié", header.released);
  rows.emplace_back("Morceaux",
                    fmt::format("{} (par défaut : {})", header.songs, header.start_song));
  if (track.subsong != 0) rows.emplace_back("Morceau joué", std::to_string(track.subsong));
  // The clock and chip bits are read only from version 2 on, and only when the header gave flags.
  if (header.version >= 2 && header.flags) {
    // Bits 2-3 hold the clock and bits 4-5 the chip model. Flags of 0x14 give 1 for both: PAL and
    // MOS 6581. The mask keeps each index within its table of four.
    const unsigned clock = (*header.flags >> 2) & 3;
    const unsigned model = (*header.flags >> 4) & 3;
    static const char* const clocks[] = {"non précisée", "PAL (50 Hz)", "NTSC (60 Hz)",
                                         "PAL et NTSC"};
    static const char* const models[] = {"non précisé", "MOS 6581", "MOS 8580", "6581 et 8580"};
    rows.emplace_back("Horloge d'origine", std::string(clocks[clock]) + " — lu en PAL par Corvane");
    rows.emplace_back("Puce SID", models[model]);
  }
  unsigned load = header.load_address;
  // A load address of 0 in the header means that the data starts with the real one, low byte
  // first: 00 10 gives $1000. The size test makes sure that both bytes were read; otherwise $0000
  // is shown.
  if (load == 0 && bytes.size() >= std::size_t(header.data_offset) + 2) {
    load = static_cast<unsigned char>(bytes[header.data_offset]) |
           (static_cast<unsigned>(static_cast<unsigned char>(bytes[header.data_offset + 1])) << 8);
  }
  rows.emplace_back("Adresses (chargement / init / lecture)",
                    hex_address(load) + " / " + hex_address(header.init_address) + " / " +
                        hex_address(header.play_address));
  // The digest covers the bytes as read, header included, not just the music data.
  rows.emplace_back("Empreinte MD5 (HVSC)", util::md5_hex(bytes));
  return rows;
}

SheetRows amiga_rows(const RetroTools& tools, const SheetTrack& track) {
  UadeBridge& uade = tools.uade();
  SheetRows rows;
  rows.emplace_back("Lecteur", uade.mode() == "WSL" ? "UADE (émulation Amiga, dans WSL)"
                                                    : "UADE (émulation Amiga, locale)");
  // The description is keyed by field name, and missing or empty fields give no row. Its values
  // pass through printable before they are shown.
  auto description = uade.describe(track.path);
  for (const auto& [key, label] :
       {std::pair{"playername", "Replayer"}, std::pair{"formatname", "Format (UADE)"},
        std::pair{"modulename", "Nom du module"}}) {
    if (const auto it = description.find(key); it != description.end() && !it->second.empty())
      rows.emplace_back(label, printable(it->second));
  }
  if (track.subsong != 0) {
    // Shows the library's number beside the one UADE uses, worked out by real_subsong from the
    // stored offset; 0 stands in when there is none.
    rows.emplace_back("Morceau joué",
                      fmt::format("{} (numéro UADE {})", track.subsong,
                                  real_subsong(track.subsong, track.sub_offset).value_or(0)));
  }
  if (const auto it = description.find("subsongs"); it != description.end() && !it->second.empty())
    rows.emplace_back("Sous-morceaux", printable(it->second));
  return rows;
}

SheetRows tool_rows(const SheetTrack& track) {
  SheetRows rows;
  // retro_rows calls this only for the kinds in TOOL_TITLES, so the last choice is reached for
  // "midi" alone.
  const std::string_view player = track.kind == "game" ? "ZXTune"
                                  : track.kind == "stream"
                                      ? "vgmstream"
                                      : "WildMIDI, sons Gravis Ultrasound (FreePats)";
  rows.emplace_back("Lecteur", player);
  if (!track.genre.empty()) rows.emplace_back("Système", track.genre);
  if (track.kind == "game" && !track.album.empty()) rows.emplace_back("Jeu", track.album);
  if (track.subsong != 0) rows.emplace_back("Morceau joué", std::to_string(track.subsong));
  if (track.kind == "midi") {
    try {
      // Only MIDI opens the file; the other two kinds are described from the track's fields.
      const MidiInfo info = midi_info(util::read_head(track.path, MIDI_READ_LIMIT).value_or(""));
      for (std::size_t i = 0; i < info.texts.size() && i < MIDI_TEXT_ROWS; ++i)
        rows.emplace_back("Texte",
                          util::first_characters(printable(info.texts[i]), MIDI_TEXT_WIDTH));
    } catch (const std::exception&) {
      // A file cut short gives no text rows.
    }
  }
  return rows;
}

// The technical rows of a retro kind, and a module's message lines.
ModuleDetails retro_rows(const RetroTools& tools, const SheetTrack& track) {
  // Modules are the only kind that can bring message lines; the others return an empty second
  // part.
  if (track.kind == "module") return module_details(tools, track.path);
  if (track.kind == "sid") return {sid_rows(track), {}};
  if (track.kind == "amiga") return {amiga_rows(tools, track), {}};
  if (is_tool_kind(track.kind)) return {tool_rows(track), {}};
  // An unknown kind gives no rows. file_info then shows just the exact size, and legacy_details
  // leaves its rows empty.
  return {};
}

// A track without a kind is treated as plain audio.
bool is_audio(const SheetTrack& track) {
  return track.kind.empty() || track.kind == "audio";
}

}  // namespace

// Uses units of 1024 with one decimal: 1536 gives "1.5 Ko", and 1048576 is the first size shown in
// Mo.
std::string _size(std::uint64_t bytes) {
  if (bytes < 1048576) return fmt::format("{:.1f} Ko", static_cast<double>(bytes) / 1024);
  return fmt::format("{:.1f} Mo", static_cast<double>(bytes) / 1048576);
}

SheetRow _exact_size(const fs::path& path) {
  const auto size = size_of(path);
  if (!size) return {"Taille", "fichier introuvable"};
  const std::string digits = std::to_string(*size);
  std::string grouped;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    // A space goes in wherever the number of digits left is a multiple of three: 1234567 becomes
    // "1 234 567". The test on i avoids a leading space for lengths such as 3 or 6.
    if (i > 0 && (digits.size() - i) % 3 == 0) grouped += ' ';
    grouped += digits[i];
  }
  return {"Taille", grouped + " octets (" + _size(*size) + ")"};
}

std::string _duration(double seconds) {
  // NaN, infinite and negative lengths show as 0:00.
  if (!std::isfinite(seconds) || seconds < 0) seconds = 0;
  // nearbyint rounds halves to the even neighbour in the default rounding mode.
  const auto total = static_cast<long long>(std::nearbyint(std::min(seconds, 1e15)));
  // Hours appear only when there are some: 65 gives "1:05" and 3725 gives "1:02:05".
  const long long hours = total / 3600;
  const long long minutes = total / 60 % 60;
  const long long secs = total % 60;
  if (hours > 0) return fmt::format("{}:{:02}:{:02}", hours, minutes, secs);
  return fmt::format("{}:{:02}", minutes, secs);
}

std::string _date(double when) {
  return util::format_local_time(when, "%d/%m/%Y %H:%M");
}

// Reads "Name.....: value" lines in one of two states. Outside a message each line is tried as a
// field; a "message" field switches to collecting continuation lines until one does not fit.
// Fields keep the order of the output, and names without a label are dropped.
ModuleDetails parse_module_details(std::string_view output) {
  const std::string text = util::valid_utf8(output);
  ModuleDetails details;
  bool in_message = false;
  std::string_view rest = text;
  while (!rest.empty()) {
    std::string_view line = util::take_line(rest);
    if (in_message) {
      // A continuation: white space, ":", an optional space, the text.
      const auto first = line.find_first_not_of(" \t");
      // The colon must come after at least one white-space character, so a field that starts in
      // the first column never passes for a continuation. Blank message lines are kept here, since
      // file_info numbers lines by position.
      if (first != std::string_view::npos && first > 0 && line[first] == ':') {
        std::string_view body = line.substr(first + 1);
        if (!body.empty() && body.front() == ' ') body.remove_prefix(1);
        details.lines.push_back(
            util::first_characters(util::trim_end(printable(body)), MESSAGE_WIDTH));
        continue;
      }
      // The line that ends the message is not consumed: it goes on to be parsed as a field below.
      in_message = false;
    }
    // Splitting at the first colon leaves later ones in the value: "Title......: A: B" gives "A:
    // B".
    const auto colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    const std::string_view raw_name = line.substr(0, colon);
    const auto name_first = raw_name.find_first_not_of(" .");
    if (name_first == std::string_view::npos) continue;
    const std::string name = util::ascii_lower(
        raw_name.substr(name_first, raw_name.find_last_not_of(" .") - name_first + 1));
    // Names are padded with dots to one width; "Instruments" fills it and has none.
    const bool padded = raw_name.find('.') != std::string_view::npos;
    // A name without dots is accepted only if it starts the line and has a label. This keeps other
    // output that happens to contain a colon from becoming a field.
    if (!padded && (name_first != 0 || !MODULE_LABELS.contains(name))) continue;
    const std::string value(util::trim(printable(line.substr(colon + 1))));
    // The first message line stands on the field's own line. It is stored even when empty, so that
    // the following lines keep their positions.
    if (name == "message") {
      in_message = true;
      details.lines.push_back(util::first_characters(value, MESSAGE_WIDTH));
      continue;
    }
    const auto label = MODULE_LABELS.find(name);
    if (label != MODULE_LABELS.end() && !value.empty())
      details.rows.emplace_back(label->second, value);
  }
  // Blank lines are dropped only from the end, where this shifts no numbers, and before the cut to
  // MESSAGE_LINES.
  while (!details.lines.empty() && util::trim(details.lines.back()).empty())
    details.lines.pop_back();
  if (details.lines.size() > MESSAGE_LINES) details.lines.resize(MESSAGE_LINES);
  return details;
}

// Failures such as a missing file, a tool error or a time-out end in the same single row, so
// callers need no error handling of their own.
ModuleDetails module_details(const RetroTools& tools, const fs::path& path) {
  const ModuleDetails unavailable{{{"Détails", "informations du module indisponibles"}}, {}};
  try {
    // Checked first so that no process is started for a path that is not a regular file.
    if (!size_of(path)) return unavailable;
    std::vector<std::string> argv{tools.paths().openmpt.string(), "--info", "--message"};
    for (auto& arg : tools.openmpt_banner_args()) argv.push_back(std::move(arg));
    // Ends the options, so that a file name beginning with a dash is not read as one.
    argv.push_back("--");
    argv.push_back(tool_argument(path));
    const auto result = run_tool(argv, MODULE_TIMEOUT);
    if (result.status != 0) return unavailable;
    ModuleDetails details = parse_module_details(result.out);
    // openmpt123 exits 0 for a file it cannot load; it then prints none of the module's fields.
    if (details.rows.empty() && details.lines.empty()) return unavailable;
    return details;
  } catch (const std::exception&) {
    return unavailable;
  }
}

Sheet file_info(const RetroTools& tools, const SheetTrack& track, std::int64_t play_count,
                std::optional<double> last_played) {
  Sheet sheet;
  sheet.title = track.title;
  const fs::path path(track.path);

  SheetSection file{"Fichier", {}};
  file.rows.emplace_back("Titre", track.title);
  file.rows.emplace_back("Artiste", track.artist);
  file.rows.emplace_back("Album", track.album);
  if (!track.year.empty()) file.rows.emplace_back("Année", track.year);
  if (!track.genre.empty()) file.rows.emplace_back("Genre", track.genre);
  file.rows.emplace_back("Format", track.codec.empty() ? extension_upper(path) : track.codec);
  // A zero, negative or non-finite duration means that the length was never determined, and is
  // shown as "inconnue" instead of 0:00.
  const bool known = std::isfinite(track.duration) && track.duration > 0;
  file.rows.emplace_back("Durée", known ? _duration(track.duration) : "inconnue");
  const auto size = size_of(path);
  file.rows.emplace_back("Taille du fichier", size ? _size(*size) : "fichier introuvable");
  file.rows.emplace_back("Dossier", path.parent_path().string());
  file.rows.emplace_back("Fichier", path.filename().string());
  file.rows.emplace_back("Écoutes", std::to_string(play_count));
  if (last_played) file.rows.emplace_back("Dernière écoute", _date(*last_played));
  if (track.ephemeral) file.rows.emplace_back("Bibliothèque", "hors bibliothèque");
  sheet.sections.push_back(std::move(file));

  // Plain audio ends here, without any use of the external tools.
  if (is_audio(track)) {
    sheet.sections.push_back({"Audio", audio_rows(path)});
    return sheet;
  }
  // The lookup in TOOL_TITLES needs no check because is_tool_kind has just tested the same key. An
  // unknown kind is shown under its own name.
  std::string title = track.kind == "sid"        ? "Commodore 64 (SID)"
                      : track.kind == "module"   ? "Module tracker"
                      : track.kind == "amiga"    ? "Format Amiga"
                      : is_tool_kind(track.kind) ? TOOL_TITLES.find(track.kind)->second
                                                 : track.kind;
  ModuleDetails details = retro_rows(tools, track);
  // The exact size goes in front of the kind's own rows, even when there are none.
  details.rows.insert(details.rows.begin(), _exact_size(path));
  sheet.sections.push_back({std::move(title), std::move(details.rows)});
  if (!details.lines.empty()) {
    SheetSection message{"Instruments et samples", {}};
    for (std::size_t i = 0; i < details.lines.size(); ++i) {
      // Blank lines are skipped but still counted: "kick", "", "snare" give rows 01 and 03, so
      // each number remains the line's place in the message.
      if (util::trim(details.lines[i]).empty()) continue;
      message.rows.emplace_back(fmt::format("{:02}", i + 1), details.lines[i]);
    }
    sheet.sections.push_back(std::move(message));
  }
  return sheet;
}

// Returns the rows and message lines without sections. Lines stay unnumbered and blank ones
// remain. Plain audio gets a default result, with no kind set here.
LegacyDetails legacy_details(const RetroTools& tools, const SheetTrack& track) {
  LegacyDetails details;
  if (is_audio(track)) return details;
  details.kind = track.kind;
  ModuleDetails rows = retro_rows(tools, track);
  // Unlike in file_info, the size is added only when the kind gave rows, so an empty result stays
  // empty.
  if (!rows.rows.empty()) rows.rows.insert(rows.rows.begin(), _exact_size(track.path));
  details.rows = std::move(rows.rows);
  details.lines = std::move(rows.lines);
  return details;
}

}  // namespace corvane::retro
