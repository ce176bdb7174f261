// The browsing views, favorites, plays and a playlist on a generated library of 100,000 tracks
// (8,000 albums by 2,000 artists; music with genres and years, modules, SID, Amiga and console
// albums; 20,000 play rows, 2,000 favorites, a playlist of 1,000 items).
// Run: cmake -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DCORVANE_BENCH=ON
//        -DCORVANE_TESTS=OFF && cmake --build build-bench --target bench_views
//      && build-bench/bench/bench_views

#include "library/library.hpp"

#include <benchmark/benchmark.h>

#include <array>
#include <filesystem>
#include <string>

namespace corvane::library {
namespace {

// Track i goes to album i % kAlbums, so albums 0 to 3999 get 13 tracks and albums 4000 to 7999 get
// 12.
constexpr int kTracks = 100000;
constexpr int kAlbums = 8000;
// This divides kAlbums evenly, which gives each artist exactly four albums: artist 5 has albums 5,
// 2005, 4005 and 6005.
constexpr int kArtists = 2000;

constexpr std::array<const char*, 12> kWords = {"love",  "night", "blue",  "fire",
                                                "dream", "road",  "heart", "rain",
                                                "gold",  "storm", "river", "light"};
// "Rock" and "rock" differ only in case, so albums 0 and 1 carry one genre in two spellings.
constexpr std::array<const char*, 10> kGenres = {"Rock", "rock",  "Pop",  "Jazz",  "Electronic",
                                                 "Folk", "Metal", "Soul", "Blues", ""};

// Both pointers refer to string literals or to nothing that needs freeing, so a Format can be
// copied and returned freely.
struct Format {
  const char* kind;
  const char* codec;
};

// The kind depends only on the album number, so all tracks of an album share it. Each run of
// twenty albums holds fourteen audio, two module, two SID, one Amiga and one console album, which
// makes 5,600 audio albums out of 8,000.
Format format_of(int album) {
  switch (album % 20) {
    case 7:
    case 17:
      return {"module", album % 3 == 0 ? "XM" : "MOD"};
    case 8:
    case 18:
      return {"sid", "PSID"};
    case 9:
      return {"amiga", album % 2 == 0 ? "SIDMON" : "TFMX"};
    case 19:
      return {"game", "SPC"};
    default:
      return {"audio", album % 4 == 0 ? "FLAC" : "MP3"};
  }
}

// Writes the rows straight into the tables and returns the file's path. The local Library is
// destroyed on return, so the caller opens the finished file with an instance of its own.
std::filesystem::path make_library() {
  const auto file = std::filesystem::temp_directory_path() / "corvane-bench-views.db";
  // A file left by an earlier run has to go first, or its rows would add to the new ones and shift
  // the ids that the later statements count on. A missing file is no error here.
  std::filesystem::remove(file);
  Library library(file);
  // One transaction spans all the inserts; without it each of the 100,000 rows would be committed
  // on its own.
  library._query("BEGIN");
  for (int i = 0; i < kTracks; ++i) {
    // Neighbouring rows belong to different albums: rows 0, 8000 and 16000 are tracks 1, 2 and 3
    // of album 0.
    const int album = i % kAlbums;
    const int artist = album % kArtists;
    const Format format = format_of(album);
    const std::string album_title =
        "Album " + std::to_string(album) + " " + kWords[album % kWords.size()];
    const std::string artist_name = "Artist " + std::to_string(artist);
    const bool audio = std::string_view(format.kind) == "audio";
    const std::string path =
        "/music/" + artist_name + "/" + album_title + "/" + std::to_string(i) + "." + format.codec;
    // The numbered placeholders reuse values already bound: ?2 is the title, ?3 the artist and ?5
    // the album. The fixed mtime and the NULL disc number take no placeholder, so adding or moving
    // a plain one before them changes what the fold calls receive.
    library._query(
        "INSERT INTO tracks (path, mtime, title, artist, album_artist, album, album_key, "
        "track_no, disc_no, year, genre, duration, added_at, kind, codec, dup, title_fold, "
        "artist_fold, album_fold) "
        "VALUES (?, 1, ?, ?, ?, ?, ?, ?, NULL, ?, ?, ?, ?, ?, ?, ?, corvane_fold(?2), "
        "corvane_fold(?3), corvane_fold(?5))",
        {path,
         "Song " + std::to_string(i) + " " + kWords[(i / 7) % kWords.size()] +
             (i % 13 == 0 ? " Ma\xC3\xB1"
                            "ana"
                          : ""),
         artist_name, artist_name, album_title,
         "artist " + std::to_string(artist) + "\x1f" + album_title, i / kAlbums + 1,
         album % 15 == 0 ? std::string() : std::to_string(1960 + album % 60),
         audio ? kGenres[album % kGenres.size()] : format.kind, 180.0 + i % 120, 1.6e9 + album,
         format.kind, format.codec, Value(audio && i % 50 == 0 ? i + 1 : 0)});
  }
  // Plays of every fifth track, a few of files outside the library.
  for (int i = 0; i < 20000; ++i)
    library._query(
        "INSERT INTO plays (path, subsong, count, last_played) "
        "SELECT path, subsong, ?, ? FROM tracks WHERE id = ?",
        {i % 50 + 1, 1.7e9 + i, i * 5 + 1});
  // Picks ids 3, 53, 103 and so on, 2,000 in all, each with its own added_at.
  library._query(
      "INSERT INTO favorites (path, subsong, added_at) SELECT path, subsong, id FROM tracks "
      "WHERE id % 50 = 3");
  library._query("INSERT INTO playlists (id, name, created_at, updated_at) VALUES (1, 'p', 0, 0)");
  // Positions start at 0. Every tenth item gets a path such as "/gone/10" that no track has, so
  // 100 of the 1,000 items have no matching row in tracks.
  library._query(
      "INSERT INTO playlist_items (playlist_id, position, path, subsong) "
      "SELECT 1, id - 1, CASE WHEN id % 10 = 0 THEN '/gone/' || id ELSE path END, subsong "
      "FROM tracks WHERE id <= 1000");
  library._query("COMMIT");
  // This has to follow the inserts, since the albums are rebuilt from the track rows present at
  // that moment.
  library._rebuild_albums();
  return file;
}

// Both statics are set up on the first call, in this order, and kept for the whole process. All
// benchmarks therefore share one generated library, whichever of them runs first.
Library& library() {
  static const auto file = make_library();
  static Library instance(file);
  return instance;
}

template <class F>
void run(benchmark::State& state, F&& view) {
  // Fetched before the loop so that generating the library, which the first caller triggers, stays
  // out of the measured time.
  Library& lib = library();
  for (auto _ : state) {
    // The result is destroyed at the end of each iteration, so the time includes freeing it as
    // well as building it.
    auto result = view(lib);
    benchmark::DoNotOptimize(result);
  }
}

void BM_Albums(benchmark::State& state, std::string order) {
  run(state, [&](Library& l) { return l.albums(order); });
}
BENCHMARK_CAPTURE(BM_Albums, title, std::string("title"))->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Albums, artist, std::string("artist"))->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Albums, recent, std::string("recent"))->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Albums, random, std::string("random"))->Unit(benchmark::kMillisecond);

void BM_AlbumsMusicScope(benchmark::State& state) {
  run(state, [](Library& l) { return l.albums("title", 0, Scope{"music", {}, {}}); });
}
BENCHMARK(BM_AlbumsMusicScope)->Unit(benchmark::kMillisecond);

void BM_AlbumsRetroScope(benchmark::State& state) {
  run(state, [](Library& l) { return l.albums("title", 0, Scope{"retro", {}, {}}); });
}
BENCHMARK(BM_AlbumsRetroScope)->Unit(benchmark::kMillisecond);

// Album 30 is one that fits the filter's values: it is audio, its genre is "Rock" and its year is
// empty, because 30 is a multiple of 15.
void BM_AlbumsGenreYearFilter(benchmark::State& state) {
  run(state, [](Library& l) {
    return l.albums("title", 0, Scope{"music", {"rock", "jazz"}, {"1987", ""}});
  });
}
BENCHMARK(BM_AlbumsGenreYearFilter)->Unit(benchmark::kMillisecond);

void BM_Album(benchmark::State& state) {
  std::int64_t id = 0;
  // Walks through ids 1 to 8000 and starts over, so that successive iterations ask for different
  // albums instead of repeating one.
  run(state, [&](Library& l) { return l.album(id++ % kAlbums + 1); });
}
BENCHMARK(BM_Album)->Unit(benchmark::kMillisecond);

void BM_Artists(benchmark::State& state) {
  run(state, [](Library& l) { return l.artists(); });
}
BENCHMARK(BM_Artists)->Unit(benchmark::kMillisecond);

void BM_Artist(benchmark::State& state) {
  // The name is in the lower-case form used in album_key. Artist 123 has albums 123, 2123, 4123
  // and 6123, together 50 tracks.
  run(state, [](Library& l) { return l.artist("artist 123"); });
}
BENCHMARK(BM_Artist)->Unit(benchmark::kMillisecond);

void BM_AllTracks(benchmark::State& state) {
  run(state, [](Library& l) { return l.all_tracks(); });
}
BENCHMARK(BM_AllTracks)->Unit(benchmark::kMillisecond);

// The tracks view's first screen, then a large page deep in the list (the page fills the rest).
void BM_TracksPage(benchmark::State& state) {
  const std::int64_t offset = state.range(0);
  const std::int64_t limit = state.range(1);
  // The lambda returns the track list by value, so it outlives the temporary page it is taken
  // from.
  run(state, [&](Library& l) { return l.tracks_page({}, offset, limit).tracks; });
}
BENCHMARK(BM_TracksPage)
    ->Args({0, 100})
    ->Args({50000, 5000})
    ->Args({95000, 5000})
    ->Unit(benchmark::kMillisecond);

void BM_Search(benchmark::State& state, std::string text) {
  run(state, [&](Library& l) { return l.search(text); });
}
// "love" is word 0 of twelve, so it ends the title of every album whose number divides by 12 and
// appears in about one song title in twelve.
BENCHMARK_CAPTURE(BM_Search, common_word, std::string("love"))->Unit(benchmark::kMillisecond);
// Artist numbers stop at 1999, so no longer number begins with 1234 and the text fits one artist
// with 50 tracks.
BENCHMARK_CAPTURE(BM_Search, one_artist, std::string("artist 1234"))->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Search, no_match, std::string("zzqx"))->Unit(benchmark::kMillisecond);
// Folded matching: every 13th title holds "Mañana".
BENCHMARK_CAPTURE(BM_Search, folded_common, std::string("manana"))->Unit(benchmark::kMillisecond);
// The titles hold a small ñ and this text a capital one, so they meet only once both are folded.
// The literal is split because the A after \x91 would otherwise be read as another hex digit.
BENCHMARK_CAPTURE(BM_Search, accented_common,
                  std::string("MA\xC3\x91"
                              "ANA"))
    ->Unit(benchmark::kMillisecond);
// Fits a single title: 99996 / 7 is 14285, whose remainder by 12 is 5, the word "road", and 99996
// is also a multiple of 13.
BENCHMARK_CAPTURE(BM_Search, accented_rare,
                  std::string("99996 road ma\xC3\xB1"
                              "ana"))
    ->Unit(benchmark::kMillisecond);
// Wildcards narrowed by the trigram index through their literal runs.
BENCHMARK_CAPTURE(BM_Search, wildcard_none, std::string("zz%qx"))->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Search, underscore_none, std::string("stra_e"))->Unit(benchmark::kMillisecond);
// Two-letter runs: looked up in the trigram index's term list, common ("lo" begins "love").
BENCHMARK_CAPTURE(BM_Search, pair_common, std::string("lo%ea"))->Unit(benchmark::kMillisecond);

void BM_SearchGroupPage(benchmark::State& state) {
  run(state, [](Library& l) { return l.search_group("love", SearchGroup::tracks, 500, 50); });
}
BENCHMARK(BM_SearchGroupPage)->Unit(benchmark::kMillisecond);

void BM_Facets(benchmark::State& state) {
  run(state, [](Library& l) { return l.facets(); });
}
BENCHMARK(BM_Facets)->Unit(benchmark::kMillisecond);

void BM_Codecs(benchmark::State& state) {
  run(state, [](Library& l) { return l.codecs("retro"); });
}
BENCHMARK(BM_Codecs)->Unit(benchmark::kMillisecond);

void BM_Favorites(benchmark::State& state) {
  run(state, [](Library& l) { return l.favorites(); });
}
BENCHMARK(BM_Favorites)->Unit(benchmark::kMillisecond);

void BM_MostPlayed(benchmark::State& state) {
  // Counts run from 1 to 50 and 400 rows share the top one, so a limit of 200 falls inside a tie.
  run(state, [](Library& l) { return l.most_played(200); });
}
BENCHMARK(BM_MostPlayed)->Unit(benchmark::kMillisecond);

void BM_History(benchmark::State& state) {
  run(state, [](Library& l) { return l.history(500); });
}
BENCHMARK(BM_History)->Unit(benchmark::kMillisecond);

void BM_Playlist(benchmark::State& state) {
  run(state, [](Library& l) { return l.playlist(1); });
}
BENCHMARK(BM_Playlist)->Unit(benchmark::kMillisecond);

void BM_Playlists(benchmark::State& state) {
  run(state, [](Library& l) { return l.playlists(); });
}
BENCHMARK(BM_Playlists)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace corvane::library

BENCHMARK_MAIN();
