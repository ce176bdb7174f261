/*
 * Runs file_info on a real MP3, encoded from a one-second tone, and on a text file named like an
 * Ogg file, then checks the two sections of the sheet. The first section describes the track as
 * the caller passes it, the second what a reader finds in the file itself, so the two can disagree
 * or fail separately.
 */
#include "retro/info_sheet.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "fixtures/audio_fixtures.hpp"
#include "info_sheet_fixture.hpp"

// Kept apart from info_sheet_test.cpp: retro_files.hpp and audio_fixtures.hpp both define a
// TempDir.

namespace corvane::retro {
namespace {

namespace fs = std::filesystem;
namespace fx = corvane::fixtures;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::Not;
using ::testing::Pair;

TEST_F(InfoSheet, AudioFileSectionAndStream) {
  const auto wav = fx::make_tone_wav(dir_ / "tone.wav", 1.0);
  fs::create_directories(dir_ / "music");
  const auto mp3 = fx::make_mp3(dir_ / "music" / "song.mp3", wav, {"-b", "128"});
  SheetTrack t = track(mp3, "audio");
  t.year = "1999";
  // Deliberately far from the real length of one second: the "1:05" below shows that the row uses
  // the track's value, not the file's.
  t.duration = 65.4;
  t.ephemeral = true;
  const auto size = fs::file_size(mp3);
  const auto sheet = file_info(tools_, t, 3, 1709672820);
  EXPECT_EQ(sheet.title, "Title");
  // Fatal, since the lines below index both sections.
  ASSERT_EQ(sheet.sections.size(), 2u);
  const auto& rows = sheet.sections[0].rows;
  EXPECT_EQ(sheet.sections[0].title, "Fichier");
  EXPECT_THAT(labels(rows), ElementsAre("Titre", "Artiste", "Album", "Année", "Format", "Durée",
                                        "Taille du fichier", "Dossier", "Fichier", "Écoutes",
                                        "Dernière écoute", "Bibliothèque"));
  // The indexes follow the label order checked above. Row 10, the last play, is left out because
  // its text depends on the local time zone.
  EXPECT_EQ(rows[4].second, "MP3");
  EXPECT_EQ(rows[5].second, "1:05");
  EXPECT_EQ(rows[6].second, _size(size));
  EXPECT_EQ(rows[7].second, (dir_ / "music").string());
  EXPECT_EQ(rows[8].second, "song.mp3");
  EXPECT_EQ(rows[9].second, "3");
  EXPECT_EQ(rows[11].second, "hors bibliothèque");

  const auto& audio = sheet.sections[1];
  EXPECT_EQ(audio.title, "Audio");
  // The encoder was given 128, and the reader has to find that same constant rate in the file.
  EXPECT_THAT(audio.rows, Contains(Pair("Débit", "128 kb/s (CBR)")));
  EXPECT_THAT(audio.rows, Contains(Pair("Fréquence", "44.1 kHz")));
  EXPECT_THAT(audio.rows, Contains(Pair("Canaux", "stéréo")));
  // MP3 has no fixed bit depth, so there is no resolution to show.
  EXPECT_THAT(labels(audio.rows), Not(Contains("Résolution")));
  EXPECT_THAT(labels(audio.rows), Contains("Détails techniques"));

  // No duration, no plays, a file the reader cannot read.
  SheetTrack junk = track(file("junk.ogg", "not audio at all"), "");
  const auto other = file_info(tools_, junk, 0, std::nullopt);
  EXPECT_THAT(other.sections[0].rows, Contains(Pair("Durée", "inconnue")));
  // The format comes from the extension, so it is known even though the content is unreadable.
  EXPECT_THAT(other.sections[0].rows, Contains(Pair("Format", "OGG")));
  EXPECT_THAT(labels(other.sections[0].rows), Not(Contains("Dernière écoute")));
  EXPECT_THAT(other.sections[1].rows, ElementsAre(Pair("Détails", "illisibles")));
  EXPECT_EQ(legacy_details(tools_, junk).kind, std::nullopt);
}

}  // namespace
}  // namespace corvane::retro
