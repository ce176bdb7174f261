#pragma once
// The program's three ways of running and the order in which it builds and stops its services.

#include <string>
#include <vector>

namespace corvane::app {

enum class Mode { check, nogui, windowed };

// "--check" wins over "--nogui"; either may stand anywhere among the arguments.
Mode mode_of(const std::vector<std::string>& args);

// Runs the program; returns the process's exit status. Never throws: a start-up failure is printed
// on the error output and gives status 1.
int run(const std::vector<std::string>& args);

}  // namespace corvane::app
