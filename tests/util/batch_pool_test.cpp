#include "util/batch_pool.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <stdexcept>
#include <vector>

namespace corvane::util {
namespace {

TEST(BatchPool, RunsEveryTaskOnceInEachBatch) {
  BatchPool pool(3, "test-pool");
  for (const std::size_t count : {0u, 1u, 2u, 3u, 200u}) {
    SCOPED_TRACE(count);
    std::vector<std::atomic<int>> runs(count);
    pool.run(count, [&](std::size_t i) { ++runs[i]; });
    for (std::size_t i = 0; i < count; ++i) EXPECT_EQ(runs[i].load(), 1) << i;
  }
}

// The caller's work runs beside the tasks: a task that needs it would never end otherwise.
TEST(BatchPool, MeanwhileRunsWhileTheTasksRun) {
  BatchPool pool(1, "test-pool");
  std::promise<void> released;
  std::shared_future<void> release = released.get_future().share();
  bool task_ran = false;
  pool.run(
      1,
      [&](std::size_t) {
        release.wait();
        task_ran = true;
      },
      [&] { released.set_value(); });
  EXPECT_TRUE(task_ran);
}

TEST(BatchPool, FirstErrorComesBackAndThePoolGoesOn) {
  BatchPool pool(1, "test-pool");  // one thread: the tasks start in order
  std::atomic<int> started = 0;
  const auto failing = [&](std::size_t i) {
    ++started;
    if (i == 0) throw std::runtime_error("task 0");
  };
  EXPECT_THROW(pool.run(1000, failing), std::runtime_error);
  EXPECT_EQ(started.load(), 1);  // what was not started is skipped

  // An error of the caller's own work waits for the tasks, which use its frame, then comes back.
  std::vector<int> values(50, 0);
  EXPECT_THROW(pool.run(
                   values.size(), [&](std::size_t i) { values[i] = 1; },
                   [] { throw std::logic_error("meanwhile"); }),
               std::logic_error);
  int total = 0;
  for (int v : values) total += v;
  EXPECT_EQ(total, 50);
}

}  // namespace
}  // namespace corvane::util
