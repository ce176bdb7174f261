/*
 * Checks how scrub masks secrets and how a Logger behaves while off, switched on, read back,
 * rolled over and used by several threads. A message is formatted and masked, then goes both to
 * the file and to a ring of recent lines in memory; tail and read_all give them back. Apart from
 * the last test, the loggers are local objects with files in the fixture's temporary folder, so
 * the tests share no log state.
 */
#include "util/log.hpp"
#include "util/random.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

namespace corvane {
namespace {

namespace fs = std::filesystem;

class LogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The random name keeps parallel runs from writing into the same log files.
    dir_ = fs::temp_directory_path() / ("corvane-log-" + util::random_token(9));
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  static std::string read(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
  }
  // getline yields no extra empty line after the final newline, so the size of the result is the
  // number of lines written.
  static std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
  }

  fs::path dir_;
};

// Counts how often it is formatted: the disabled path must not format at all.
struct Counted {
  // Points to a counter in the test, because fmt hands the formatter a const value that could not
  // hold the count itself.
  int* count;
};

}  // namespace
}  // namespace corvane

// The specialisation has to stand outside namespace corvane, which is why that namespace is closed
// and opened again around it. Parsing is inherited from the string_view formatter; format just
// raises the count and writes "counted".
template <>
struct fmt::formatter<corvane::Counted> : fmt::formatter<std::string_view> {
  auto format(const corvane::Counted& value, fmt::format_context& context) const {
    ++*value.count;
    return fmt::formatter<std::string_view>::format("counted", context);
  }
};

namespace corvane {
namespace {

TEST(Scrub, MasksSecrets) {
  struct Case {
    std::string in, out;
  };
  // A segment after /m/ or /live/ is masked if it has at least 8 token characters and a closing
  // slash. A token value needs 8 as well, but its name may end a longer word, as in access_token.
  // A Bearer value is masked at any length, up to the next space, and in any letter case of the
  // word.
  const Case cases[] = {
      {"GET /m/AbCd_-1234/track/5.mp3", "GET /m/***/track/5.mp3"},
      {"http://10.0.0.2:8765/live/abcdefgh/stream.mp3", "http://10.0.0.2:8765/live/***/stream.mp3"},
      {"/m/abcdefg/track/1.mp3", "/m/abcdefg/track/1.mp3"},    // 7 characters: kept
      {"/m/abcdefghij", "/m/abcdefghij"},                      // no closing "/"
      {"/m/abcd.efghij/x", "/m/abcd.efghij/x"},                // "." is not a token character
      {"/M/abcdefghij/x", "/M/abcdefghij/x"},                  // the segment name is exact
      {"a/m/abcdefghij/", "a/m/***/"},                         // anywhere in the text
      {"/xm/abcdefghij/", "/xm/abcdefghij/"},                  // a whole segment only
      {"/m/abcdefghij/live/klmnopqrst/", "/m/***/live/***/"},  // adjacent segments both masked
      {"Authorization: Bearer eyJ.hb-G/ci+= next", "Authorization: Bearer *** next"},
      {"bearer\tabc", "bearer\t***"},
      {"BEARER \xC2\xA0 x\xC3\xA9y\xE2\x80\x83z",
       "BEARER \xC2\xA0 ***\xE2\x80\x83z"},  // Unicode spaces
      {"Bearer", "Bearer"},
      {"Bearer   ", "Bearer   "},
      {"Bearerabc", "Bearerabc"},
      {R"({"token": "0123456789abcdef"})", R"({"token": "***"})"},
      {"access_token=abcdEFGH_-9&x=1", "access_token=***&x=1"},
      {"TOKEN : 'abcdefgh'", "TOKEN : '***'"},
      {"token=abcdefg", "token=abcdefg"},      // 7 characters: kept
      {"tokenabcdefghij", "tokenabcdefghij"},  // no separator
      {"token=abcdefgh.ijk", "token=***.ijk"},
      {"token = 12345678 token:abcdefghijk", "token = *** token:***"},
      {"caf\xC3\xA9 \xFF\xFE token=\xFF",
       "caf\xC3\xA9 \xFF\xFE token=\xFF"},  // stray bytes survive
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(scrub(c.in), c.out) << c.in;
}

TEST_F(LogTest, OffByDefaultWritesNothingAndFormatsNothing) {
  Logger logger("corvane");
  int formatted = 0;
  // The counter stays at 0 only if the logger checks that it is on before it formats.
  logger.error("boom {}", Counted{&formatted});
  EXPECT_FALSE(logger.enabled());
  EXPECT_EQ(formatted, 0);
  EXPECT_TRUE(logger.tail().empty());
  EXPECT_EQ(logger.read_all(), "");

  logger.configure(dir_ / "debug.log", false);  // remembers the path, still off
  logger.warning("still off");
  EXPECT_FALSE(fs::exists(dir_ / "debug.log"));
  EXPECT_TRUE(logger.tail().empty());
}

TEST_F(LogTest, LineFormatMaskingAndOnOff) {
  Logger logger("corvane");
  const fs::path file = dir_ / "sub" / "folder" / "debug.log";  // folders created on demand
  logger.configure(file, true);
  EXPECT_TRUE(logger.enabled());
  int formatted = 0;
  // The secret arrives as an argument, so masking must work on the formatted text and not on the
  // format string.
  logger.debug("play {} on {}", "/m/abcdefghijkl/track/1.mp3", Counted{&formatted});
  logger.info("plain");
  logger.warning("header Bearer s3cr3t");
  logger.error("{:d} errors", 2);
  // Switching off logs a line of its own before it takes effect; the error after it is dropped.
  logger.configure(file, false);
  logger.error("after off");
  EXPECT_EQ(formatted, 1);

  const auto written = lines(read(file));
  // Four messages plus the lines for switching on and off make six. Level names are padded to 7
  // characters so that the logger names line up.
  const std::vector<std::string> messages = {
      "INFO    corvane : Journal de débogage activé",
      "DEBUG   corvane : play /m/***/track/1.mp3 on counted",
      "INFO    corvane : plain",
      "WARNING corvane : header Bearer ***",
      "ERROR   corvane : 2 errors",
      "INFO    corvane : Journal de débogage désactivé",
  };
  ASSERT_EQ(written.size(), messages.size());
  // The date, a space and the time take 19 characters, and one more space makes 20, which is where
  // the message part begins.
  const std::regex stamp(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d )");
  for (std::size_t i = 0; i < messages.size(); ++i) {
    ASSERT_GE(written[i].size(), 20u);
    EXPECT_TRUE(std::regex_match(written[i].substr(0, 20), stamp)) << written[i];
    EXPECT_EQ(written[i].substr(20), messages[i]);
  }
  // Off: the ring keeps the lines of the last time it was on.
  EXPECT_EQ(logger.tail(200), written);
  EXPECT_EQ(logger.tail(2), std::vector<std::string>(written.end() - 2, written.end()));
  EXPECT_EQ(logger.tail(0), std::vector<std::string>{written.back()});  // clamped to 1
  EXPECT_EQ(logger.read_all(), read(file));

  // Turning on again appends to the same file.
  logger.configure(file, true);
  logger.configure(file, true);  // already on: nothing more logged
  // The six earlier lines plus a single one for switching on again.
  EXPECT_EQ(lines(read(file)).size(), messages.size() + 1);
}

TEST_F(LogTest, TailReadsTheFileOfAnEarlierRun) {
  const fs::path file = dir_ / "debug.log";
  std::ofstream(file, std::ios::binary) << "one\ntwo\r\nbad \xFF byte\nlast\n";
  Logger logger("corvane");
  logger.configure(file, false);
  // This logger has written nothing, so its ring is empty and the lines come from the file. The
  // carriage return is dropped, and the invalid byte becomes U+FFFD, written as EF BF BD.
  EXPECT_THAT(logger.tail(3), ::testing::ElementsAre("two", "bad \xEF\xBF\xBD byte", "last"));
  EXPECT_THAT(logger.tail(), ::testing::ElementsAre("one", "two", "bad \xEF\xBF\xBD byte", "last"));

  Logger missing("corvane");
  missing.configure(dir_ / "none.log", false);
  EXPECT_TRUE(missing.tail().empty());
}

TEST_F(LogTest, RingKeepsTheLast200Lines) {
  Logger logger("corvane");
  logger.configure(dir_ / "debug.log", true);
  for (int i = 0; i < 250; ++i) logger.debug("line {}", i);
  const auto kept = logger.tail(1000);
  ASSERT_EQ(kept.size(), Logger::MEMORY);
  EXPECT_THAT(kept.front(), ::testing::EndsWith(" : line 50"));
  EXPECT_THAT(kept.back(), ::testing::EndsWith(" : line 249"));
}

TEST_F(LogTest, ReadAllJoinsPreviousCopyThenCurrent) {
  const fs::path file = dir_ / "debug.log";
  Logger logger("corvane");
  logger.configure(file, false);
  // The files are written past the logger, which is off, so read_all must take its text from the
  // disk and not from the ring.
  std::ofstream(dir_ / "debug.log.1", std::ios::binary) << "old \xC3\xA9\xFF\n";
  EXPECT_EQ(logger.read_all(), "old \xC3\xA9\xEF\xBF\xBD\n");  // only the previous copy present
  std::ofstream(file, std::ios::binary) << "new\n";
  EXPECT_EQ(logger.read_all(), "old \xC3\xA9\xEF\xBF\xBD\nnew\n");
}

TEST_F(LogTest, RollsOverAtTwoMebibytesKeepingOneCopy) {
  const fs::path file = dir_ / "debug.log";
  const fs::path copy = dir_ / "debug.log.1";
  // Leaves 10 bytes free, fewer than the 20 that the time stamp of a line takes alone, so the next
  // line cannot fit.
  const auto fill = [&](char c) {
    std::ofstream(file, std::ios::binary) << std::string(Logger::MAX_BYTES - 10, c);
  };
  fill('a');
  Logger logger("corvane");
  logger.configure(file, true);  // its first line does not fit: roll-over
  // The full file has become the copy, byte for byte, and the line that did not fit went into the
  // new file.
  EXPECT_EQ(fs::file_size(copy), Logger::MAX_BYTES - 10);
  EXPECT_THAT(read(file), ::testing::EndsWith(" : Journal de débogage activé\n"));

  logger.configure(file, false);
  // Opening the file this way empties it first, so the line logged by switching off is not part of
  // the new content.
  fill('b');
  logger.configure(file, true);
  logger.info("after the second roll-over");
  // The second roll-over replaces the copy full of 'a' instead of moving it on to a further
  // number.
  EXPECT_EQ(read(copy), std::string(Logger::MAX_BYTES - 10, 'b'));
  EXPECT_FALSE(fs::exists(dir_ / "debug.log.2"));
  // The switch-on line that caused the roll-over, then the message after it.
  EXPECT_EQ(lines(read(file)).size(), 2u);

  // A line that fits below the limit does not roll over.
  const auto before = fs::file_size(file);
  logger.info("{}", std::string(100, 'x'));
  EXPECT_GT(fs::file_size(file), before);
  EXPECT_EQ(read(copy), std::string(Logger::MAX_BYTES - 10, 'b'));
}

TEST_F(LogTest, ManyThreadsWriteWholeLines) {
  const fs::path file = dir_ / "debug.log";
  Logger logger("corvane");
  logger.configure(file, true);
  constexpr int threads = 4, per_thread = 300;
  {
    // The threads are joined when this vector is destroyed, so the log is complete before it is
    // read.
    std::vector<std::jthread> workers;
    for (int t = 0; t < threads; ++t)
      workers.emplace_back([&, t] {
        for (int i = 0; i < per_thread; ++i)
          logger.info("thread {} line {} token={}", t, i, "abcdefghij");
      });
  }
  const auto written = lines(logger.read_all());
  // The extra line is the one for switching on, which the loop below skips by starting at 1.
  ASSERT_EQ(written.size(), 1u + threads * per_thread);
  // A match of the full line fails if two threads mix their output or if a token is left unmasked.
  const std::regex line(
      R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d INFO    corvane : thread \d line \d+ token=\*\*\*)");
  for (std::size_t i = 1; i < written.size(); ++i)
    ASSERT_TRUE(std::regex_match(written[i], line)) << written[i];
  EXPECT_EQ(logger.tail(1000).size(), Logger::MEMORY);
}

// The program-wide logger is one object, off until configured, so this check relies on no other
// test in the same process having switched it on.
TEST(ProgramLogger, IsOneNamedInstance) {
  EXPECT_EQ(&log(), &log());
  EXPECT_FALSE(log().enabled());
}

}  // namespace
}  // namespace corvane
