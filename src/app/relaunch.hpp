#pragma once
// Starting the program again, for a restart asked for by the interface.

#include <string>
#include <vector>

namespace corvane::app {

// Starts `executable` as a new process with `args`, handing it no open descriptor but the three
// standard ones, in a session of its own so it outlives this one; does not wait for it.
// Throws std::system_error when the process cannot be started.
void relaunch(const std::string& executable, const std::vector<std::string>& args);

// The running program's own executable.
std::string own_executable();

}  // namespace corvane::app
