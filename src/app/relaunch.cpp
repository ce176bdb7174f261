/*
 * Spawns a program with this process's environment, and finds the running binary through the proc
 * file system.
 */
#include "app/relaunch.hpp"

#include <spawn.h>
#include <unistd.h>

#include <filesystem>
#include <system_error>

extern char** environ;

namespace corvane::app {

void relaunch(const std::string& executable, const std::vector<std::string>& args) {
  std::vector<std::string> owned{executable};
  owned.insert(owned.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // These pointers refer into the strings of owned, which must stay unchanged until the spawn has
  // returned.
  for (auto& a : owned) argv.push_back(a.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Every descriptor of this process (sockets, the library file, locks) stays behind.
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
  pid_t pid = -1;
  const int error =
      posix_spawn(&pid, executable.c_str(), &actions, &attributes, argv.data(), environ);
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  // posix_spawn returns its error number rather than setting errno, so the value survives the two
  // destroy calls.
  if (error != 0) throw std::system_error(error, std::generic_category(), executable);
}

std::string own_executable() {
  // Unlike executable_dir, this throws when the link cannot be read.
  return std::filesystem::read_symlink("/proc/self/exe").string();
}

}  // namespace corvane::app
