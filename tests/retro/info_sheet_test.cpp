/*
 * Tests the information sheet from its small text formatters up to whole sheets for SID, module,
 * Amiga, console, stream, MIDI and audio files. Sample files are generated, written to the
 * fixture's folder and passed to file_info, which returns titled sections, or to legacy_details,
 * which returns flat rows plus message lines. Many expectations compare labels and French texts in
 * order, so renaming or moving a row breaks them. Unreadable and missing files are part of the
 * contract: they give a row that says so, not an exception.
 */
#include "retro/info_sheet.hpp"

#include "util/digest.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <ctime>

#include "../fixtures/retro_files.hpp"
#include "fixtures/audio_fixtures.hpp"
#include "info_sheet_fixture.hpp"
#include "retro_fixture.hpp"

namespace corvane::retro {
namespace {

namespace fs = std::filesystem;
namespace fx = corvane::fixtures;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::Not;
using ::testing::Pair;
using ::testing::StartsWith;

// The module whose sample names make the message: "first line", "", "third line".
std::string mod_with_message() {
  std::string mod = fx::make_mod("Tune!");
  const char* names[] = {"first line", "", "third\x07line"};
  for (int s = 0; s < 31; ++s) {
    // A MOD has a 20-byte title followed by 31 sample headers of 30 bytes, and each header begins
    // with a 22-byte name. The third name is therefore at 20 + 2 * 30 = 80.
    const std::size_t at = 20 + static_cast<std::size_t>(s) * 30;
    // The whole field is cleared first, so nothing of a longer old name remains. Replacing 22
    // bytes by 22 keeps later offsets in place.
    mod.replace(at, 22, std::string(22, '\0'));
    if (s < 3) mod.replace(at, std::strlen(names[s]), names[s]);
  }
  return mod;
}

TEST(SheetFormats, SizesDurationsDates) {
  EXPECT_EQ(_size(2048), "2.0 Ko");
  EXPECT_EQ(_size(12390), "12.1 Ko");
  // One byte below 1024 * 1024 still counts in Ko, and rounding then shows 1024.0: the unit is
  // chosen before the rounding.
  EXPECT_EQ(_size(1048575), "1024.0 Ko");
  EXPECT_EQ(_size(3565158), "3.4 Mo");
  // Halves round to the even second, so 2.5 gives 2 and 3.5 gives 4. Rounding comes before the
  // split into minutes, so 59.5 reads 1:00 and not 0:60. Negative and NaN values read as zero.
  const std::vector<std::pair<double, std::string>> durations = {
      {3725, "1:02:05"}, {65.4, "1:05"}, {2.5, "0:02"}, {3.5, "0:04"},
      {0, "0:00"},       {59.5, "1:00"}, {-3, "0:00"},  {std::nan(""), "0:00"}};
  for (const auto& [seconds, text] : durations) EXPECT_EQ(_duration(seconds), text) << seconds;

  const char* old = std::getenv("TZ");
  // Copied because setenv may invalidate the string that getenv returned. After this, the old
  // pointer just tells whether the variable was set.
  const std::string saved = old ? old : "";
  ::setenv("TZ", "UTC", 1);
  ::tzset();
  // The date is shown in local time, so the zone must be fixed for this text to be predictable.
  EXPECT_EQ(_date(1709672820), "05/03/2024 21:07");
  // Restores the zone, or removes the variable if there was none, so that later tests in the
  // process do not run in UTC.
  if (old)
    ::setenv("TZ", saved.c_str(), 1);
  else
    ::unsetenv("TZ");
  ::tzset();
}

TEST_F(InfoSheet, ExactSize) {
  EXPECT_EQ(_exact_size(file("a", std::string(2048, 'x'))),
            (SheetRow{"Taille", "2 048 octets (2.0 Ko)"}));
  EXPECT_EQ(_exact_size(file("b", std::string(12345, 'x'))),
            (SheetRow{"Taille", "12 345 octets (12.1 Ko)"}));
  // An empty file has a size of 0 and must not be confused with a missing one, which gets its own
  // text.
  EXPECT_EQ(_exact_size(file("c", "")), (SheetRow{"Taille", "0 octets (0.0 Ko)"}));
  EXPECT_EQ(_exact_size(dir_ / "missing"), (SheetRow{"Taille", "fichier introuvable"}));
}

TEST_F(InfoSheet, SidHeaders) {
  const std::string v2 = fx::make_psid({});
  SheetTrack t = track(file("tune.sid", v2), "sid");
  t.subsong = 2;
  const auto sheet = file_info(tools_, t, 0, std::nullopt);
  EXPECT_EQ(section(sheet, 1).title, "Commodore 64 (SID)");
  // The subsong set above adds the "Morceau joué" row. The MD5 is taken over the whole file,
  // header included.
  EXPECT_THAT(section(sheet, 1).rows,
              ElementsAre(Pair("Taille", std::to_string(v2.size()) + " octets (0.1 Ko)"),
                          Pair("Format", "PSID v2"), Pair("Titre (en-tête)", "Test Tune"),
                          Pair("Auteur", "Some Composer"), Pair("Publié", "1987 Some Label"),
                          Pair("Morceaux", "3 (par défaut : 1)"), Pair("Morceau joué", "2"),
                          Pair("Horloge d'origine", "PAL (50 Hz) — lu en PAL par Corvane"),
                          Pair("Puce SID", "MOS 6581"),
                          Pair("Adresses (chargement / init / lecture)", "$1000 / $1000 / $1003"),
                          Pair("Empreinte MD5 (HVSC)", util::md5_hex(v2))));

  fx::PsidFields psid;
  psid.version = 1;
  const auto v1 = legacy_details(tools_, track(file("v1.sid", fx::make_psid(psid)), "sid"));
  EXPECT_EQ(v1.kind, "sid");
  // Version 1 headers have no flags field, so the clock and chip rows are absent. No subsong is
  // set either, hence no row for the song played.
  EXPECT_THAT(labels(v1.rows),
              ElementsAre("Taille", "Format", "Titre (en-tête)", "Auteur", "Publié", "Morceaux",
                          "Adresses (chargement / init / lecture)", "Empreinte MD5 (HVSC)"));
  EXPECT_TRUE(v1.lines.empty());

  // Resets the version as well, since flags are not read from a version 1 header.
  psid = {};
  // Bits 2 and 3 hold the clock and bits 4 and 5 the chip. 0x28 sets bits 3 and 5, so each pair
  // has the value 2.
  psid.flags = 0x0028;  // NTSC, MOS 8580
  const auto ntsc = legacy_details(tools_, track(file("ntsc.sid", fx::make_psid(psid)), "sid"));
  EXPECT_THAT(ntsc.rows, Contains(Pair("Horloge d'origine", StartsWith("NTSC (60 Hz) —"))));
  EXPECT_THAT(ntsc.rows, Contains(Pair("Puce SID", "MOS 8580")));

  const auto bad = legacy_details(tools_, track(file("bad.sid", "PSIX and nothing"), "sid"));
  // The size does not depend on the header, so it is still shown when the signature is wrong.
  EXPECT_THAT(bad.rows, ElementsAre(Pair("Taille", StartsWith("16 octets")),
                                    Pair("Détails", "en-tête SID illisible")));

  // The file went away between the listing and the sheet.
  const auto gone = file_info(tools_, track(dir_ / "gone.sid", "sid"), 0, std::nullopt);
  EXPECT_THAT(gone.sections[0].rows, Contains(Pair("Taille du fichier", "fichier introuvable")));
  EXPECT_THAT(gone.sections[1].rows, ElementsAre(Pair("Taille", "fichier introuvable"),
                                                 Pair("Détails", "en-tête SID illisible")));
}

TEST_F(InfoSheet, ModuleFromTheRealOpenmpt) {
  const auto sheet =
      file_info(tools_, track(file("tune.mod", mod_with_message()), "module"), 0, std::nullopt);
  // The third section holds the sample names.
  ASSERT_EQ(sheet.sections.size(), 3u);
  EXPECT_EQ(sheet.sections[1].title, "Module tracker");
  EXPECT_THAT(
      labels(sheet.sections[1].rows),
      ElementsAre("Taille", "Type", "Tracker", "Titre (module)", "Durée calculée", "Sous-morceaux",
                  "Canaux", "Ordres", "Patterns", "Instruments", "Samples"));
  EXPECT_THAT(sheet.sections[1].rows, Contains(Pair("Titre (module)", "Tune!")));
  EXPECT_EQ(sheet.sections[2].title, "Instruments et samples");
  // The empty second name is skipped but the numbering keeps its place, so the next row is 03. The
  // bell character in that name shows as a space.
  EXPECT_THAT(sheet.sections[2].rows,
              ElementsAre(Pair("01", "first line"), Pair("03", "third line")));

  // Reads the file written above. Here the blank line between the names is kept, while the 28
  // empty names after the third add no lines.
  const auto details = legacy_details(tools_, track(dir_ / "tune.mod", "module"));
  EXPECT_EQ(details.rows.front().first, "Taille");
  EXPECT_THAT(details.lines, ElementsAre("first line", "", "third line"));

  // A file that is no module and a file that does not exist end in the same row, with no message
  // lines.
  for (const auto& path : {file("junk.mod", "no module here"), dir_ / "missing.mod"}) {
    const auto failed = legacy_details(tools_, track(path, "module"));
    EXPECT_THAT(failed.rows.back(), Pair("Détails", "informations du module indisponibles"));
    EXPECT_TRUE(failed.lines.empty());
  }
}

TEST(ModuleDetails, MessageLines) {
  std::string output =
      "openmpt123 v0.6.9, libopenmpt 0.6.9 (OpenMPT 1.30 https://lib.openmpt.org/)\n\n"
      "Type.......: it (Impulse Tracker)\n"
      "Title......:   \n"
      "Artist.....: \x1b[31mRed\x1b[0m\n"
      "Message....:   Hello  \n"
      "           :\n"
      "           : bell\x07 and tab\there   \n"
      "           : " +
      std::string(150, 'x') + "\n" + "           :  \n" +
      "Instruments: 2\n"
      "Channels...: 8\n"
      "           : not a message line\n"
      "Samples....: 3\n";
  const auto details = parse_module_details(output);
  // The blank title gives no row. The escape byte becomes a space, trimmed at the start of the
  // value but kept after "Red"; the rest of the colour code stays as text.
  EXPECT_THAT(
      details.rows,
      ElementsAre(Pair("Type", "it (Impulse Tracker)"), Pair("Artiste (module)", "[31mRed [0m"),
                  Pair("Instruments", "2"), Pair("Canaux", "8"), Pair("Samples", "3")));
  // A blank line inside the message stays and the one at its end goes. Bell and tab each become a
  // space, and 150 characters are cut to 120. The continuation after "Channels" is ignored,
  // because it does not follow the message field.
  EXPECT_THAT(details.lines, ElementsAre("Hello", "", "bell  and tab here", std::string(120, 'x')));

  std::string many = "Message....: 1\n";
  for (int i = 2; i <= 300; ++i) many += "           : " + std::to_string(i) + "\n";
  const auto long_message = parse_module_details(many);
  // The message is capped at 256 lines, keeping the first ones.
  ASSERT_EQ(long_message.lines.size(), 256u);
  EXPECT_EQ(long_message.lines.back(), "256");
}

TEST_F(InfoSheet, AmigaFromUade) {
  SheetTrack t =
      track(file("mdat.song", "format=TFMX\nplayer=TFMX 2.0\nname=Song\nmin=0\nmax=3\n"), "amiga");
  // The UADE number is the subsong plus the offset: 1 + (-1) = 0, shown next to the song number.
  t.subsong = 1;
  t.sub_offset = -1;
  const auto sheet = file_info(tools_, t, 0, std::nullopt);
  EXPECT_EQ(section(sheet, 1).title, "Format Amiga");
  // The replayer, format and name rows repeat the text of the file. The range 0 to 3 includes both
  // ends, so it counts 4 subsongs.
  EXPECT_THAT(
      section(sheet, 1).rows,
      ElementsAre(Pair("Taille", StartsWith("5")),
                  Pair("Lecteur", "UADE (émulation Amiga, locale)"), Pair("Replayer", "TFMX 2.0"),
                  Pair("Format (UADE)", "TFMX"), Pair("Nom du module", "Song"),
                  Pair("Morceau joué", "1 (numéro UADE 0)"), Pair("Sous-morceaux", "4 (0 à 3)")));
  // When UADE does not recognise the file, the rows that depend on it disappear and the two fixed
  // ones stay.
  const auto unknown = legacy_details(tools_, track(file("mdat.bad", "unknown"), "amiga"));
  EXPECT_THAT(labels(unknown.rows), ElementsAre("Taille", "Lecteur"));
}

TEST_F(InfoSheet, ToolKindsAndMidiTexts) {
  SheetTrack game = track(file("song.spc", "x"), "game");
  game.genre = "Super Nintendo";
  game.subsong = 3;
  const auto sheet = file_info(tools_, game, 0, std::nullopt);
  EXPECT_EQ(section(sheet, 1).title, "Musique de console");
  // The file holds a single byte, so the system and game come from the track's genre and album.
  EXPECT_THAT(section(sheet, 1).rows,
              ElementsAre(Pair("Taille", "1 octets (0.0 Ko)"), Pair("Lecteur", "ZXTune"),
                          Pair("Système", "Super Nintendo"), Pair("Jeu", "Album"),
                          Pair("Morceau joué", "3")));
  const auto stream = file_info(tools_, track(file("a.adx", "x"), "stream"), 0, std::nullopt);
  EXPECT_EQ(section(stream, 1).title, "Flux audio de jeu");
  // Album is set on this track too, but the stream sheet has no game row for it.
  EXPECT_THAT(labels(section(stream, 1).rows), ElementsAre("Taille", "Lecteur"));

  // Eight text events, the second binary: six rows, control bytes shown as spaces.
  std::string events = fx::meta(0, 0x03, "Name");
  // Type 0x01 is a text event; the track name above has type 0x03 and gives no text row.
  for (int i = 1; i <= 8; ++i)
    events += fx::meta(
        0, 0x01, i == 2 ? std::string("bin\x01\x02\x9B\xFF", 7) : "text " + std::to_string(i));
  events += fx::end_of_track(0);
  const std::string midi = fx::midi(0, 96, {fx::track(events)});
  const auto texts = legacy_details(tools_, track(file("song.mid", midi), "midi"));
  // Bytes are read as Latin-1: 0x01, 0x02 and the control code 0x9B become three spaces, while
  // 0xFF becomes ÿ. The seventh and eighth texts exceed the limit of six.
  EXPECT_THAT(
      texts.rows,
      ElementsAre(Pair("Taille", StartsWith(std::to_string(midi.size()))),
                  Pair("Lecteur", "WildMIDI, sons Gravis Ultrasound (FreePats)"),
                  Pair("Texte", "text 1"), Pair("Texte", "bin   \u00ff"), Pair("Texte", "text 3"),
                  Pair("Texte", "text 4"), Pair("Texte", "text 5"), Pair("Texte", "text 6")));

  // Cut in the middle of an event: the sheet without text rows.
  // Cut just after the status byte of the seventh text event (the rest of it, the eighth and the
  // end of the track are gone).
  const auto cut =
      legacy_details(tools_, track(file("cut.mid", midi.substr(0, midi.size() - 22)), "midi"));
  // The 22 bytes are 4 for the end of track, 10 for the eighth text and the last 8 of the seventh.
  // Although six texts are still whole, a broken track shows none of them.
  EXPECT_THAT(labels(cut.rows), ElementsAre("Taille", "Lecteur"));
}

TEST_F(InfoSheet, AudioFileSectionAndStream) {
  const auto wav = fx::make_tone_wav(dir_ / "tone.wav", 1.0);
  fs::create_directories(dir_ / "music");
  const auto mp3 = fx::make_mp3(dir_ / "music" / "song.mp3", wav, {"-b", "128"});
  SheetTrack t = track(mp3, "audio");
  t.year = "1999";
  t.duration = 65.4;
  // Produces the last row, which says that the file is outside the library.
  t.ephemeral = true;
  const auto size = fs::file_size(mp3);
  // The arguments after the track are the play count and the time of the last play; with no time,
  // as further down, that row is left out.
  const auto sheet = file_info(tools_, t, 3, 1709672820);
  EXPECT_EQ(sheet.title, "Title");
  ASSERT_EQ(sheet.sections.size(), 2u);
  const auto& rows = sheet.sections[0].rows;
  EXPECT_EQ(sheet.sections[0].title, "Fichier");
  EXPECT_THAT(labels(rows), ElementsAre("Titre", "Artiste", "Album", "Année", "Format", "Durée",
                                        "Taille du fichier", "Dossier", "Fichier", "Écoutes",
                                        "Dernière écoute", "Bibliothèque"));
  EXPECT_EQ(rows[4].second, "MP3");
  EXPECT_EQ(rows[5].second, "1:05");
  // This section shows the rounded size; the exact byte count belongs to the per-format sections.
  EXPECT_EQ(rows[6].second, _size(size));
  EXPECT_EQ(rows[7].second, (dir_ / "music").string());
  EXPECT_EQ(rows[8].second, "song.mp3");
  EXPECT_EQ(rows[9].second, "3");
  EXPECT_EQ(rows[11].second, "hors bibliothèque");

  const auto& audio = sheet.sections[1];
  EXPECT_EQ(audio.title, "Audio");
  EXPECT_THAT(audio.rows, Contains(Pair("Débit", "128 kb/s (CBR)")));
  EXPECT_THAT(audio.rows, Contains(Pair("Fréquence", "44.1 kHz")));
  EXPECT_THAT(audio.rows, Contains(Pair("Canaux", "stéréo")));
  EXPECT_THAT(labels(audio.rows), Not(Contains("Résolution")));
  EXPECT_THAT(labels(audio.rows), Contains("Détails techniques"));

  // No duration, no plays, a file the reader cannot read.
  SheetTrack junk = track(file("junk.ogg", "not audio at all"), "");
  // The kind is empty, yet an audio section is still attempted and reports unreadable details.
  const auto other = file_info(tools_, junk, 0, std::nullopt);
  EXPECT_THAT(other.sections[0].rows, Contains(Pair("Durée", "inconnue")));
  EXPECT_THAT(other.sections[0].rows, Contains(Pair("Format", "OGG")));
  EXPECT_THAT(labels(other.sections[0].rows), Not(Contains("Dernière écoute")));
  EXPECT_THAT(other.sections[1].rows, ElementsAre(Pair("Détails", "illisibles")));
  // For a track without a retro kind, the kind is left unset.
  EXPECT_EQ(legacy_details(tools_, junk).kind, std::nullopt);
}

}  // namespace
}  // namespace corvane::retro
