#pragma once
// The benchmark process's own memory, as the kernel counts it.

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <thread>

namespace corvane::bench {

// Resident size now, in MB.
inline double rss_mb() {
  std::ifstream statm("/proc/self/statm");
  long pages = 0, resident = 0;
  statm >> pages >> resident;
  return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE)) / 1048576.0;
}

// Highest resident size since the process started, in MB.
inline double peak_rss_mb() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;  // kilobytes on Linux
}

// The highest resident size seen while this object lives (sampled every 5 ms), for a part of a run
// that comes after others have raised the process's own peak.
class RssSampler {
 public:
  RssSampler()
      : thread_([this](std::stop_token stop) {
          while (!stop.stop_requested()) {
            peak_ = std::max(peak_.load(), rss_mb());
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
          }
        }) {}
  double peak_mb() const { return std::max(peak_.load(), rss_mb()); }

 private:
  std::atomic<double> peak_{rss_mb()};
  std::jthread thread_;
};

}  // namespace corvane::bench
