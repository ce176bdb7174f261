/*
 * Builds the world each Sonos test runs in and takes it down again. SetUp fills a library with
 * forty rows and their files, chains the retro tools and renderer into a media server, and adds
 * four simulated players whose ports stay closed. A test then shapes the players and options_,
 * calls start() to open the ports, and gets its manager from manager(). Player state is shared
 * with the simulator's threads, so the helpers read it under the household's mutex.
 */
#include "sonos_support.hpp"

#include "fixtures/retro_files.hpp"
#include "library/album_key.hpp"
#include "retro/retro_fixture.hpp"

#include <chrono>
#include <fstream>
#include <thread>

namespace corvane::outputs::testing {

// When the test is skipped here, every later member stays null; googletest still calls TearDown,
// which therefore checks its pointers.
void SonosTest::SetUp() {
  if (!have_private_network()) GTEST_SKIP() << "needs a network namespace of its own (root)";
  net_ = std::make_unique<SpeakerNet>();

  std::filesystem::create_directories(dir_ / "web");
  std::filesystem::create_directories(dir_ / "music");
  library_ = std::make_unique<library::Library>(dir_ / "library.db");
  // One statement for every row: one commit.
  std::string sql =
      "INSERT INTO tracks (path, subsong, mtime, title, artist, album_artist, album, album_key,"
      " added_at, kind, codec, sample_rate, bits, duration) VALUES ";
  // A flat list of 11 values per row, in the order of the question marks below; subsong, mtime and
  // added_at are literals in the SQL.
  std::vector<library::Value> values;
  for (int i = 0; i < TRACKS; ++i) {
    std::string kind = "audio", codec = "MP3", extension = ".mp3";
    int bits = 16, rate = 44100;
    if (i == 1) {
      codec = "FLAC", extension = ".flac", bits = 24, rate = 96000;
    } else if (i == 3) {
      kind = "sid", codec = "SID", extension = ".sid";
    } else if (i == 4) {
      kind = "module", codec = "MOD", extension = ".mod";
    }
    const auto file = dir_ / "music" / ("t" + std::to_string(i) + extension);
    // Filler is enough for the ordinary MP3 rows: t0 holds 4096 times 'a', t27 the same of 'b'.
    std::string bytes(4096, static_cast<char>('a' + i % 26));
    if (kind == "sid") bytes = fixtures::make_psid(fixtures::PsidFields{});
    if (kind == "module") bytes = fixtures::make_mod("Tune");
    std::ofstream(file, std::ios::binary) << bytes;
    if (codec == "FLAC") {
      // A real high-resolution file: the media server converts it for the speakers.
      const auto wav = fixtures::make_tone_wav(dir_ / "hd.wav", 1.0, rate, bits);
      // The -f flag lets flac overwrite the filler already written under this name.
      fixtures::run_tool({"flac", "-s", "-f", "-o", file.string(), wav.string()});
    }
    const std::string album = i < 20 ? "First & Best" : "Second";
    sql += std::string(i ? "," : "") + "(?,0,1,?,?,?,?,?,1,?,?,?,?,?)";
    for (library::Value v :
         {library::Value(file.string()), library::Value("Song " + std::to_string(i)),
          library::Value("Artist"), library::Value("Artist"), library::Value(album),
          library::Value(library::album_key("Artist", album)), library::Value(kind),
          library::Value(codec), library::Value(rate), library::Value(bits),
          // The retro tunes are short: the speakers' fetches wait for their conversion.
          library::Value(kind == "audio" ? 180 : 10)})
      values.push_back(std::move(v));
  }
  library_->_query(sql, values);
  // Tests take ids_[i] to be the id of "Song i".
  for (const auto& row : library_->_query("SELECT id FROM tracks ORDER BY id"))
    ids_.push_back(row["id"].as_int());
  library_->_rebuild_albums();

  uade_ = std::make_unique<retro::UadeBridge>(retro::testing::standin_settings());
  tools_ = std::make_unique<retro::RetroTools>(retro::testing::test_tool_paths(), *uade_);
  renderer_ =
      std::make_unique<render::Renderer>(*tools_, dir_ / "render", render::RendererSettings{});

  server::MediaServer::Options media_options;
  media_options.web = dir_ / "web";
  media_options.render = renderer_->media_source();
  // Listening on all interfaces makes the server reachable from the speakers' side; port 0 lets
  // the system choose, and tests read the result from port().
  media_options.address = "0.0.0.0";
  media_ = std::make_unique<server::MediaServer>(*library_, 0, std::move(media_options));
  media_->start();

  household_ = std::make_unique<SimHousehold>();
  household_->add(KITCHEN, "Kitchen", net_->speaker_address(0));
  household_->add(BEDROOM, "Bedroom", net_->speaker_address(1)).coordinator = KITCHEN;
  household_->player(BEDROOM).mute = true;
  household_->add(OFFICE, "Office", net_->speaker_address(2));
  auto& sub = household_->add(SUB, "Sub", net_->speaker_address(3));
  sub.coordinator = KITCHEN;
  sub.visible = false;

  options_.client.soap_timeout = std::chrono::seconds(2);
  options_.client.description_timeout = std::chrono::seconds(2);
  // The waits are recorded and kept short.
  options_.sleep = [this](double seconds) {
    {
      std::lock_guard lock(sleeps_mutex_);
      sleeps_.push_back(seconds);
    }
    // Sleeps a tenth of the requested time, so 0.5 s becomes 50 ms. The lock is already released,
    // so sleeps() is not held up.
    std::this_thread::sleep_for(std::chrono::milliseconds(static_cast<int>(seconds * 100)));
  };
}

// Users go before what they use: the manager, then the players that fetch from the media server,
// then the server, its renderer, and last the namespace holding the players' sockets.
void SonosTest::TearDown() {
  manager_.reset();
  if (household_) household_->stop();
  household_.reset();
  if (media_) media_->stop();
  if (renderer_) renderer_->stop();
  net_.reset();
}

void SonosTest::start() {
  net_->run([this] { household_->start(net_->speaker_address(0)); });
}

SonosManager& SonosTest::manager() {
  if (!manager_) manager_ = std::make_unique<SonosManager>(*media_, options_);
  return *manager_;
}

// Needs first + count to stay within ids_, so a non-zero first must come with its own count:
// tracks(3, 2) gives the SID tune and the module.
std::vector<library::Track> SonosTest::tracks(std::size_t first, std::size_t count) {
  std::vector<std::int64_t> ids(ids_.begin() + static_cast<std::ptrdiff_t>(first),
                                ids_.begin() + static_cast<std::ptrdiff_t>(first + count));
  return library_->tracks_by_ids(ids);
}

// Not to be called from a change() or wait_for() callback: those already hold this non-recursive
// mutex.
SimPlayer SonosTest::state(const std::string& uid) {
  std::lock_guard lock(household_->mutex);
  return household_->player(uid);
}

std::vector<double> SonosTest::sleeps() {
  std::lock_guard lock(sleeps_mutex_);
  return sleeps_;
}

}  // namespace corvane::outputs::testing
