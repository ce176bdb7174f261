/*
 * Turns the program's French texts into the ones the user sees. The French wording is itself the
 * key: a text is looked up in a table of French and English pairs, and its named placeholders are
 * filled only afterwards, so callers hand over the template and its values apart. One atomic
 * language value is the shared state. set_language writes it, from a setting or the system's
 * language, and each translation reads it afresh, so a change reaches later texts but not strings
 * already handed out.
 */
#include "util/language.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cstdlib>

#ifdef _WIN32
#include <windows.h>
#endif

namespace corvane {
namespace {

// French text -> English text. Placeholders in braces appear in both.
// An array of deduced size: rows are added without counting them.
constexpr Translation EN_TABLE[] = {
    {"Port {port} indisponible : {msg}", "Port {port} unavailable: {msg}"},
    {"Port invalide : {port}", "Invalid port: {port}"},
    {"Appareil", "Device"},
    {"Fonction disponible seulement sur le PC", "Only available on the PC"},
    {"Code incorrect ou expiré : demandez un nouveau code sur le PC",
     "Wrong or expired code: ask for a new code on the PC"},
    {"Appareil non jumelé", "Device not paired"},
    {"Activez d'abord le téléchargement des pochettes", "Turn on cover downloads first"},
    {"Album introuvable", "Album not found"},
    {"Aucune fenêtre n'est ouverte", "No window is open"},
    {"Titre introuvable", "Track not found"},
    {"Ce dossier n'est pas dans vos dossiers de musique",
     "This folder is not one of your music folders"},
    {"Format non reconnu par Corvane", "Format not supported by Corvane"},
    {"Playlist introuvable", "Playlist not found"},
    {"Aucun titre à lire", "Nothing to play"},
    {"Réglage inconnu", "Unknown setting"},
    {"conversion MP3 impossible : {msg}", "MP3 conversion failed: {msg}"},
    {"conversion impossible", "conversion failed"},
    {"Sauvegarde Corvane (*.zip)", "Corvane backup (*.zip)"},
    {"Écoutes Corvane (*.json)", "Corvane plays (*.json)"},
    {"Ce fichier n'est pas une sauvegarde Corvane.", "This file is not an Corvane backup."},
    {"Sauvegarde incomplète ou modifiée : import annulé.",
     "Incomplete or modified backup: import cancelled."},
    {"Sauvegarde trop volumineuse.", "Backup too large."},
    {"Ce fichier n'est pas un export d'écoutes Corvane.",
     "This file is not an Corvane plays export."},
    {"Fichier d'écoutes trop volumineux (plus de {max} Mo).",
     "Plays file too large (more than {max} MB)."},
    {"Bibliothèque de la sauvegarde inutilisable ({msg}) : import annulé.",
     "The backup's library cannot be used ({msg}): import cancelled."},
    {"table {table} absente", "table {table} missing"},
    {"colonne {column} absente", "column {column} missing"},
    {"clé unique absente dans {table}", "unique key missing in {table}"},
    {"Au prochain démarrage, la bibliothèque, les réglages et les pochettes de la sauvegarde "
     "remplaceront ceux de cet ordinateur ; les anciens seront gardés dans un dossier "
     "« avant-import ». Les appareils jumelés restent ceux de cet ordinateur : ceux de la "
     "sauvegarde devront être jumelés à nouveau.",
     "At the next start, the backup's library, settings and covers will replace this "
     "computer's; the old ones will be kept in an \"avant-import\" folder. Paired devices stay "
     "those of this computer: those of the backup will have to pair again."},
    {"{count} titres hors des dossiers de musique sont écartés.",
     "{count} tracks outside the music folders are left out."},
    {"La bibliothèque restaurée ne peut pas être utilisée ({msg}) : la bibliothèque et les "
     "réglages d'avant l'import ont été remis en place.",
     "The restored library cannot be used ({msg}): the library and settings from before the "
     "import have been put back."},
    {"Le mode elite n'est pas activé.", "Elite mode is not on."},
    {"YouTube n'est pas disponible.", "YouTube is not available."},
    {"◀ YouTube", "◀ YouTube"},
    {"Son sur Sonos", "Sound on Sonos"},
    {"Son sur ce PC", "Sound on this PC"},
    {"Cliquez pour activer le son", "Click to turn the sound on"},
    {"⛶ Plein écran (F)", "⛶ Full screen (F)"},
    {"Journal (*.log)", "Log (*.log)"},
    {"Aucun dossier de musique configuré", "No music folder configured"},
    {"Dossier introuvable ou inaccessible : {folders}",
     "Folder not found or not reachable: {folders}"},
    {"Dossier inaccessible, ignoré pour ce scan : {folders}",
     "Folder not reachable, skipped for this scan: {folders}"},
    {"conversion indisponible", "conversion not available"},
    {"conversion du SID trop lente", "SID conversion too slow"},
    {"conversion Amiga trop lente", "Amiga conversion too slow"},
    {"conversion HD impossible : {msg}", "HD conversion failed: {msg}"},
    {"conversion du SID impossible", "SID conversion failed"},
    {"conversion arrêtée : le rendu dépasse la durée du morceau",
     "conversion stopped: the output runs past the track's length"},
    {"espace disque insuffisant pour la conversion", "not enough disk space for the conversion"},
    {"UADE n'a pas pu lire ce fichier", "UADE could not read this file"},
    {"L'enceinte est occupée (chargement du titre), réessayez.",
     "The speaker is busy (loading the track), try again."},
    {"Enceinte introuvable, relancez la recherche.", "Speaker not found, search again."},
    {"pas de groupes sur cet appareil", "no groups on this device"},
    {"adresse hors du réseau local", "address outside the local network"},
    {"connexion fermée", "connection closed"},
    {"délai dépassé", "timed out"},
    {"ligne trop longue", "line too long"},
    {"adresse invalide : {host}", "invalid address: {host}"},
    {"réponse illisible", "unreadable answer"},
    {"échec", "failure"},
    {"erreur de lecture", "playback error"},
    {"avance rapide indisponible", "seeking unavailable"},
    {"pas d'adresse pour ce titre", "no address for this track"},
    {"Recherche mDNS impossible : {msg}", "mDNS search not possible: {msg}"},
    {"Titre de départ hors de la liste", "Start track outside the list"},
    {"Valeur invalide pour la commande {cmd}", "Invalid value for the command {cmd}"},
    {"UADE n'est pas installé dans WSL", "UADE is not installed in WSL"},
    {"Playlist M3U (*.m3u8;*.m3u)", "M3U playlist (*.m3u8;*.m3u)"},
    {"Tous les fichiers (*.*)", "All files (*.*)"},
    {"Une playlist contient au plus {max} titres", "A playlist holds at most {max} tracks"},
    {"Vous avez déjà {max} playlists : supprimez-en avant d'en créer une",
     "You already have {max} playlists: delete some before creating another"},
    {"Les playlists contiennent au plus {max} titres en tout",
     "Playlists hold at most {max} tracks in all"},
    // Arguments of the bridge's functions that cannot be taken, and the JSON types they name.
    {"{name} : {expected} attendu, reçu : {received}",
     "{name}: expected {expected}, got {received}"},
    {"{function} : liste d'arguments attendue", "{function}: expected a list of arguments"},
    {"{function} : au plus {max} argument(s), {count} reçu(s)",
     "{function}: at most {max} argument(s), got {count}"},
    {"{function} : argument manquant : {name}", "{function}: missing argument: {name}"},
    {"{name} : au plus {max} éléments, {count} reçus", "{name}: at most {max} items, got {count}"},
    {"{name} : texte trop long ({size} octets, au plus {max})",
     "{name}: text too long ({size} bytes, at most {max})"},
    {"{name} : caractère NUL refusé", "{name}: NUL character refused"},
    {"{name} : chemin mal formé", "{name}: malformed path"},
    {"member_uids : liste attendue", "member_uids: expected a list"},
    {"member_uids : textes attendus", "member_uids: expected texts"},
    {"value : nombre ou texte attendu", "value: expected a number or a text"},
    {"bands : liste attendue", "bands: expected a list"},
    {"now_playing : state doit être un objet ou null",
     "now_playing: state must be an object or null"},
    {"entier", "integer"},
    {"nombre", "number"},
    {"liste", "list"},
    {"booléen", "boolean"},
    {"texte", "text"},
    {"objet", "object"},
    {"Recherche trop longue : précisez-la", "Search took too long: narrow it down"},
    {"Groupe de recherche inconnu : {group}", "Unknown search group: {group}"},
    {"Position de recherche invalide", "Invalid search position"},
    {"Position invalide dans la liste", "Invalid position in the list"},
    {"La bibliothèque {path} est endommagée ({msg}) : elle a été laissée telle quelle.",
     "The library {path} is damaged ({msg}): it was left as it was."},
    {"Le programme se ferme", "The program is closing"},
    {"Impossible d'enregistrer les réglages : {msg}", "Cannot save the settings: {msg}"},
    {"réponse trop volumineuse (plus de {max} octets)", "response too large (over {max} bytes)"},
    {"option HTTP refusée : {msg}", "HTTP option refused: {msg}"},
    {"initialisation HTTP impossible", "cannot set up HTTP"},
    {"Playlist trop volumineuse : {path}", "Playlist too large: {path}"},
    {"Impossible de lire la playlist : {path}", "Cannot read the playlist: {path}"},
    {"Ce fichier n'est pas une playlist M3U : {path}", "This file is not an M3U playlist: {path}"},
    {"Impossible d'écrire la playlist : {path}", "Cannot write the playlist: {path}"},
    {"Analyse en erreur : {msg}", "Scan failed: {msg}"},
    {"Analyse terminée : {found} fichiers trouvés, {done} traités",
     "Scan finished: {found} files found, {done} processed"},
};

// An unset variable and an empty one look the same to callers. The view points into the process
// environment, so it must be used before that variable is changed.
std::string_view environment(const char* name) {
  const char* value = std::getenv(name);
  return value ? std::string_view(value) : std::string_view();
}

// Compares the first two letters only, in either case: "fr", "FR" and "fr_CA.UTF-8" all match.
bool starts_with_fr(std::string_view value) {
  return value.size() >= 2 && (value[0] == 'f' || value[0] == 'F') &&
         (value[1] == 'r' || value[1] == 'R');
}

// Searches the rows in order for an exact match, placeholders and punctuation included. Changing a
// French text in the code without its row therefore loses the translation.
std::string_view english(std::string_view french) {
  for (const auto& row : EN_TABLE) {
    if (row.french == french) return row.english;
  }
  // A text without a row is shown in French rather than failing.
  return french;
}

// The result points either into the table or at the caller's own text, so it must not outlive the
// argument. In French no search is made.
std::string_view message(std::string_view french) {
  return LANG.load(std::memory_order_acquire) == Lang::en ? english(french) : french;
}

}  // namespace

// Texts asked for before set_language has run come out in French.
std::atomic<Lang> LANG{Lang::fr};

// Gives other code the rows while the array stays local here; the length follows from the array,
// so a new row is included by itself.
const std::span<const Translation> EN{EN_TABLE};

// These are the same two codes that set_language accepts as a setting.
std::string language_code(Lang lang) {
  return lang == Lang::en ? "en" : "fr";
}

std::string current_language() {
  return language_code(LANG.load(std::memory_order_acquire));
}

// Finds the language from the environment or the system and leaves the current one as it is. The
// result is either "fr" or "en".
std::string windows_language() {
  const std::string_view forced = environment("CORVANE_LANG");
  // Only these exact spellings force a language. Another value, "FR" for instance, is ignored and
  // the system decides.
  if (forced == "fr" || forced == "en") return std::string(forced);
#ifdef _WIN32
  const LANGID id = GetUserDefaultUILanguage();
  // Needs its own test: 0 & 1023 is not 12, so the line below would answer English.
  if (id == 0) return "fr";
  // The low ten bits hold the primary language and the bits above them the country. Canadian
  // French is 3084, and 3084 & 1023 = 12; American English is 1033, which leaves 9.
  return (id & 1023) == 12 ? "fr" : "en";  // primary language 12: French, any country
#else
  // The first variable that is not empty decides alone. LANGUAGE set to "en" wins over LANG set to
  // "fr_FR.UTF-8", and a list such as "de:fr" gives English because only its beginning is looked
  // at.
  for (const char* name : {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"}) {
    const std::string_view value = environment(name);
    if (!value.empty()) return starts_with_fr(value) ? "fr" : "en";
  }
  // Reached only when all four variables are unset or empty.
  return "en";
#endif
}

// Makes a language current and returns its code. A setting other than "fr" or "en" follows the
// system, and the returned code then tells the caller which language was found.
std::string set_language(std::string_view setting) {
  const std::string code =
      setting == "fr" || setting == "en" ? std::string(setting) : windows_language();
  // Pairs with the acquire loads above. A thread translating at the same moment gets the old
  // language or the new one, each of them complete.
  LANG.store(code == "en" ? Lang::en : Lang::fr, std::memory_order_release);
  return code;
}

// fmt writes the shortest digits that read back as the same number, with a point whatever the
// locale: 0.1 gives "0.1".
TrValue::TrValue(double value) : text_(fmt::format("{}", value)) {}

TrValue::TrValue(const std::filesystem::path& path) {
  // UTF-8 on every platform, whereas string() on Windows would convert to the system's code page.
  // Where u8string yields char8_t, the result cannot be assigned to a std::string directly, hence
  // the copy by iterators.
  const auto utf8 = path.u8string();
  text_.assign(utf8.begin(), utf8.end());
}

// Copies the text, so the result stays valid whatever becomes of the argument. Placeholders are
// left in their braces.
std::string tr(std::string_view french) {
  return std::string(message(french));
}

// Fills the placeholders in one pass over the translated template. With port "8080" and msg
// "busy", "Port {port} indisponible : {msg}" becomes "Port 8080 unavailable: busy" in English.
// Inserted values are not scanned again, so a message that itself contains "{port}" appears as it
// is. Names are matched rather than positions, which lets a translation reorder or repeat them.
std::string tr(std::string_view french,
               std::initializer_list<std::pair<std::string_view, TrValue>> values) {
  const std::string_view text = message(french);
  if (values.size() == 0) return std::string(text);
  std::string out;
  // Only a starting size; the string grows when the values are longer than their placeholders.
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    if (text[i] == '{') {
      const std::size_t close = text.find('}', i + 1);
      // Without a closing brace the opening one is ordinary text.
      if (close != std::string_view::npos) {
        const std::string_view name = text.substr(i + 1, close - i - 1);
        // If a name is given twice, its first value is used.
        const auto found = std::find_if(values.begin(), values.end(),
                                        [&](const auto& value) { return value.first == name; });
        if (found != values.end()) {
          out += found->second.text();
          // Continues after the closing brace, which keeps the inserted value out of the search.
          i = close + 1;
          continue;
        }
      }
    }
    // Also takes the brace of an unknown name, and moves on by one byte only: in "{a {port}" the
    // first brace is copied and "{port}" is still found. Going byte by byte keeps accented letters
    // whole, since no byte of a multi-byte UTF-8 character equals a brace.
    out += text[i++];
  }
  return out;
}

}  // namespace corvane
