#include "app/startup.hpp"

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
  const int status = corvane::app::run(std::vector<std::string>(argv + 1, argv + argc));
  // The one way out: background threads (scans, downloads, conversions) never keep the process
  // alive once the services have been shut down, so the process ends here without joining them.
  std::fflush(nullptr);
  std::_Exit(status);
}
