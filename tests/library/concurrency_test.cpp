// Several threads, and a second connection standing for another process of the program, using
// one library file at once.

#include "library/library.hpp"
#include "support.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>

namespace corvane::library {
namespace {

using testing::insert_track;
using testing::make_track;
using testing::TempDir;

// Three readers, two writers and a marking thread share `library`, while one more thread writes
// through `other`, a separate connection to the same file. Apart from the size of each read, the
// checks wait for the joins and test what must hold in whatever order the threads ran.
TEST(LibraryConcurrency, ThreadsAndASecondConnection) {
  TempDir dir;
  Library library(dir / "library.db");
  std::vector<std::int64_t> ids;
  library._query("BEGIN");
  for (int i = 0; i < 200; ++i) {
    auto t = make_track("/m/" + std::to_string(i) + ".mp3", "album" + std::to_string(i % 4));
    t.track_no = i / 4 + 1;
    t.duration = 100;
    ids.push_back(insert_track(library, t));
  }
  library._query("COMMIT");
  library._rebuild_albums();
  Library other(dir / "library.db");

  constexpr int kRounds = 30;
  std::atomic<int> failures{0};
  std::vector<std::int64_t> ephemeral_ids[2];
  // An exception leaving a thread's function ends the process through std::terminate, so it is
  // caught here and becomes a test failure. `body` is copied, since the lambda passed in may be
  // gone before the thread runs it.
  auto guarded = [&](auto body) {
    return [&failures, body] {
      try {
        body();
      } catch (const std::exception& e) {
        ADD_FAILURE() << e.what();
        ++failures;
      }
    };
  };

  std::vector<std::thread> threads;
  for (int r = 0; r < 3; ++r) {
    threads.emplace_back(guarded([&] {
      for (int i = 0; i < kRounds; ++i) {
        const auto tracks = library.tracks_by_ids(ids);
        if (tracks.size() != ids.size()) ADD_FAILURE() << "incomplete read";
        for (auto album_id : library.album_ids()) library.cover_track(album_id);
      }
    }));
  }
  for (int w = 0; w < 2; ++w) {
    threads.emplace_back(guarded([&, w] {
      for (int i = 0; i < kRounds; ++i) {
        // Writer 0 starts with ids[0] and ids[7], writer 1 with ids[1] and ids[8]; the second
        // connection also reaches ids[0] and, at i = 16, ids[8] (208 % 200), so some rows have two
        // writers.
        library.set_duration(ids[(i * 7 + w) % ids.size()], 50 + i);
        library._set_meta("writer" + std::to_string(w), std::to_string(i));
        for (const auto& t : library._add_ephemeral(
                 "/tmp/" + std::to_string(w) + "-" + std::to_string(i), 1, {make_track("", "k")}))
          ephemeral_ids[w].push_back(t.id);
      }
    }));
  }
  threads.emplace_back(guarded([&] {
    for (int i = 0; i < kRounds / 4; ++i) {
      library._mark_duplicates();
      library._mark_junk({"/m"});
      library._rebuild_albums();
    }
  }));
  threads.emplace_back(guarded([&] {
    for (int i = 0; i < kRounds; ++i) {
      other.set_duration(ids[(i * 13) % ids.size()], 70 + i);
      other._set_meta("other", std::to_string(i));
    }
  }));
  for (auto& t : threads) t.join();
  ASSERT_EQ(failures.load(), 0);

  // Each key has a single writer, so its last round, 29, must be what remains.
  EXPECT_EQ(library._meta("writer0"), std::to_string(kRounds - 1));
  EXPECT_EQ(library._meta("writer1"), std::to_string(kRounds - 1));
  EXPECT_EQ(library._meta("other"), std::to_string(kRounds - 1));
  // Every album's total still equals the sum of its tracks.
  const auto mismatched = library._query(
      "SELECT a.key FROM albums a WHERE a.duration <> "
      "(SELECT SUM(t.duration) FROM tracks t WHERE t.album_key = a.key)");
  EXPECT_TRUE(mismatched.empty());
  std::set<std::int64_t> unique(ephemeral_ids[0].begin(), ephemeral_ids[0].end());
  unique.insert(ephemeral_ids[1].begin(), ephemeral_ids[1].end());
  EXPECT_EQ(unique.size(), 2u * kRounds);
  // A set is sorted, so its first element is the lowest id: 60 additions counting down from -1 end
  // at -60 if no number is skipped.
  EXPECT_EQ(*unique.begin(), -2 * kRounds);
}

}  // namespace
}  // namespace corvane::library
