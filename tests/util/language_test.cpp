/*
 * Checks how the program's language is chosen, how French source texts are turned into English
 * with their placeholders filled, and whether the table behind this is consistent. The choice
 * comes from the setting or, failing that, from environment variables, and it lands in the global
 * LANG, which decides what tr returns. The environment and LANG belong to the whole process, so
 * tests that change them use the fixture. The value and table tests need neither.
 */
#include "util/language.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <optional>
#include <regex>
#include <set>

namespace corvane {
namespace {

// The order matters twice: environment pairs its values with these names by position, and the
// cases expect an earlier variable to win over a later one.
const char* const VARIABLES[] = {"CORVANE_LANG", "LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"};

// Sets the language variables for one test and puts back the previous values and LANG.
class LanguageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : VARIABLES) {
      const char* value = std::getenv(name);
      // nullopt records an unset variable, so that TearDown removes it instead of leaving it
      // empty.
      saved_[name] = value ? std::optional<std::string>(value) : std::nullopt;
    }
    saved_lang_ = LANG.load();
  }
  void TearDown() override {
    for (const auto& [name, value] : saved_) {
      if (value)
        setenv(name.c_str(), value->c_str(), 1);
      else
        unsetenv(name.c_str());
    }
    LANG.store(saved_lang_);
  }
  // Each variable set to the given value; nullptr leaves it unset.
  static void environment(std::initializer_list<const char*> values) {
    // Moves in step with VARIABLES, so a caller must pass five values, one for each name.
    auto value = values.begin();
    for (const char* name : VARIABLES) {
      if (*value)
        setenv(name, *value, 1);
      else
        unsetenv(name);
      ++value;
    }
  }

 private:
  std::map<std::string, std::optional<std::string>> saved_;
  Lang saved_lang_ = Lang::fr;
};

TEST_F(LanguageTest, AutomaticChoiceFollowsTheEnvironment) {
  struct Case {
    const char *corvane, *language, *lc_all, *lc_messages, *lang;
    std::string expected;
  };
  // Locale names match in either case, as "FR_ca" shows, and a language other than French gives
  // English. CORVANE_LANG is stricter: "EN" is not accepted there, and the search goes on to LANG.
  // In a list such as "en_GB:fr" the first entry counts.
  const Case cases[] = {
      {nullptr, nullptr, nullptr, nullptr, nullptr, "en"},
      {nullptr, nullptr, nullptr, nullptr, "fr_FR.UTF-8", "fr"},
      {nullptr, nullptr, nullptr, nullptr, "fr", "fr"},
      {nullptr, nullptr, nullptr, nullptr, "FR_ca", "fr"},
      {nullptr, nullptr, nullptr, nullptr, "de_DE.UTF-8", "en"},
      {nullptr, nullptr, nullptr, nullptr, "f", "en"},
      {nullptr, "", "fr_BE.UTF-8", nullptr, nullptr, "fr"},          // an empty variable is skipped
      {nullptr, "en_GB:fr", "fr_FR.UTF-8", nullptr, "fr_FR", "en"},  // the first set one decides
      {nullptr, nullptr, nullptr, "fr_CH", "en_US", "fr"},
      {nullptr, nullptr, "C", "fr_FR", "fr_FR", "en"},
      {"en", nullptr, nullptr, nullptr, "fr_FR.UTF-8", "en"},  // CORVANE_LANG wins
      {"fr", "en", nullptr, nullptr, nullptr, "fr"},
      {"de", nullptr, nullptr, nullptr, "fr_FR.UTF-8", "fr"},  // other values are ignored
      {"EN", nullptr, nullptr, nullptr, "fr_FR.UTF-8", "fr"},
      {"", nullptr, nullptr, nullptr, nullptr, "en"},
  };
  for (const auto& c : cases) {
    environment({c.corvane, c.language, c.lc_all, c.lc_messages, c.lang});
    // Unset variables are printed as "-", because streaming a null character pointer is undefined
    // behaviour.
    EXPECT_EQ(windows_language(), c.expected)
        << (c.corvane ? c.corvane : "-") << " " << (c.language ? c.language : "-") << " "
        << (c.lc_all ? c.lc_all : "-") << " " << (c.lc_messages ? c.lc_messages : "-") << " "
        << (c.lang ? c.lang : "-");
  }
}

// The setting has to be exactly "en" or "fr". Texts such as "EN", "english" or an empty one behave
// like "auto" and take the language of the environment.
TEST_F(LanguageTest, SettingChoosesOrFallsBackToAutomatic) {
  environment({nullptr, nullptr, nullptr, nullptr, "fr_FR.UTF-8"});
  struct Case {
    std::string setting, expected;
  };
  const Case french_system[] = {
      {"en", "en"}, {"fr", "fr"}, {"auto", "fr"}, {"", "fr"}, {"EN", "fr"}, {"english", "fr"},
  };
  for (const auto& c : french_system) {
    EXPECT_EQ(set_language(c.setting), c.expected) << c.setting;
    EXPECT_EQ(current_language(), c.expected) << c.setting;
    // The returned code, current_language and LANG must agree after every call.
    EXPECT_EQ(LANG.load(), c.expected == "en" ? Lang::en : Lang::fr);
  }
  // CORVANE_LANG decides what "auto" means but does not override an explicit "fr".
  environment({"en", nullptr, nullptr, nullptr, "fr_FR.UTF-8"});
  EXPECT_EQ(set_language("auto"), "en");
  EXPECT_EQ(set_language("fr"), "fr");
}

TEST_F(LanguageTest, TranslatesAndFillsPlaceholders) {
  const std::string scan = "Dossier inaccessible, ignoré pour ce scan : {folders}";
  LANG.store(Lang::fr);
  // The French text is itself the lookup key, so in French it comes back unchanged.
  EXPECT_EQ(tr("Album introuvable"), "Album introuvable");
  EXPECT_EQ(tr(scan), scan);  // no values: braces kept
  EXPECT_EQ(tr(scan, {{"folders", "/mnt/nas"}}),
            "Dossier inaccessible, ignoré pour ce scan : /mnt/nas");

  LANG.store(Lang::en);
  EXPECT_EQ(tr("Album introuvable"), "Album not found");
  // A text with no row in the table falls back to the French, and its placeholders are still
  // filled.
  EXPECT_EQ(tr("Texte absent de la table"), "Texte absent de la table");
  EXPECT_EQ(tr("Texte absent {x}", {{"x", 1}}), "Texte absent 1");
  EXPECT_EQ(tr(scan), "Folder not reachable, skipped for this scan: {folders}");
  EXPECT_EQ(tr(scan, {{"folders", std::string("/mnt/nas, D:\\Musique")}}),
            "Folder not reachable, skipped for this scan: /mnt/nas, D:\\Musique");
  // Values are put in as they are, never expanded in turn; unknown names stay.
  EXPECT_EQ(tr("Port {port} indisponible : {msg}", {{"msg", "{port} {msg}"}, {"port", 8765}}),
            "Port 8765 unavailable: {port} {msg}");
  EXPECT_EQ(tr("conversion HD impossible : {msg}", {{"other", "x"}}),
            "HD conversion failed: {msg}");
  // A repeated name is filled each time, and a brace that is not closed stays as plain text.
  EXPECT_EQ(tr("{a}{a} {b", {{"a", std::string_view("x")}}), "xx {b");
  EXPECT_EQ(tr("⛶ Plein écran (F)"), "⛶ Full screen (F)");
  EXPECT_EQ(tr("Ce fichier n'est pas une sauvegarde Corvane."),
            "This file is not an Corvane backup.");
  EXPECT_EQ(tr("Écoutes Corvane (*.json)"), "Corvane plays (*.json)");
}

TEST(TrValue, TextForms) {
  struct Case {
    TrValue value;
    std::string text;
  };
  // Doubles take their shortest form: 3.0 loses its fraction, and 0.1 shows no binary rounding
  // digits.
  const Case cases[] = {
      {42, "42"},
      {-7L, "-7"},
      {static_cast<unsigned short>(8765), "8765"},
      {2.5, "2.5"},
      {3.0, "3"},
      {0.1, "0.1"},
      {-12.0, "-12"},
      {"text", "text"},
      {std::string("é"), "é"},
      {true, "true"},
      {std::filesystem::path("/mnt/zoé/Musique"), "/mnt/zoé/Musique"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.value.text(), c.text);
}

TEST(EnglishTable, EveryRowIsUsable) {
  // Pins the size of the table, so adding or removing a row means changing this number.
  EXPECT_EQ(EN.size(), 107u);
  std::set<std::string_view> keys;
  const std::regex placeholder(R"(\{[a-z_]+\})");
  for (const auto& row : EN) {
    // insert reports false for a key already present, which exposes two rows with the same French
    // text.
    EXPECT_TRUE(keys.insert(row.french).second) << "duplicate " << row.french;
    EXPECT_FALSE(row.english.empty()) << row.french;
    // The same placeholders on both sides.
    std::multiset<std::string> french, english;
    // The regex iterators point into these strings, so they need named copies that outlive the
    // loops.
    const std::string f(row.french), e(row.english);
    for (std::sregex_iterator it(f.begin(), f.end(), placeholder), end; it != end; ++it)
      french.insert(it->str());
    for (std::sregex_iterator it(e.begin(), e.end(), placeholder), end; it != end; ++it)
      english.insert(it->str());
    // Multisets compare counts but not order: a translation may move a placeholder, but may not
    // drop or repeat one.
    EXPECT_EQ(french, english) << row.french;
  }
}

}  // namespace
}  // namespace corvane
