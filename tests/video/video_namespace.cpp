#include "video_namespace.hpp"

#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace corvane::video::testing {
namespace {

bool entered = false;
const std::filesystem::path private_dir =
    std::filesystem::temp_directory_path() / ("corvane-video-net-" + std::to_string(::getpid()));

std::string error_text(const char* what) {
  return std::string(what) + ": " + std::strerror(errno);
}

void bind_file(const std::filesystem::path& source, const char* target) {
  if (::mount(source.c_str(), target, nullptr, MS_BIND, nullptr) != 0)
    throw std::runtime_error(error_text(target));
}

}  // namespace

std::optional<std::string> enter_test_namespaces() {
  if (::geteuid() != 0) return "not root";
  if (::unshare(CLONE_NEWNS) != 0) return error_text("unshare");
  // Mounts made here stay here.
  if (::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
    return error_text("private mounts");
  try {
    std::filesystem::create_directories(private_dir);
    const auto hosts = private_dir / "hosts";
    std::ofstream(hosts) << "127.0.0.1 localhost " << VIDEO_SITE << " www." << VIDEO_SITE << " m."
                         << VIDEO_SITE << " " << WATCH_SITE << " www." << WATCH_SITE << " "
                         << PLAYER_SITE << " www." << PLAYER_SITE << "\n::1 localhost\n";
    bind_file(hosts, "/etc/hosts");
  } catch (const std::exception& e) {
    return e.what();
  }
  // Set after the last step, so a failure at any earlier one leaves it false.
  entered = true;
  return std::nullopt;
}

bool in_test_namespaces() {
  return entered;
}

void trust_authority(const std::filesystem::path& authority) {
  constexpr const char* bundle = "/etc/ssl/certs/ca-certificates.crt";
  std::stringstream text;
  // The line break keeps the authority's first line apart from a bundle that ends without one.
  text << std::ifstream(bundle, std::ios::binary).rdbuf() << '\n'
       << std::ifstream(authority, std::ios::binary).rdbuf();
  const auto copy = private_dir / "ca-certificates.crt";
  std::ofstream(copy, std::ios::binary) << text.str();
  bind_file(copy, bundle);
}

}  // namespace corvane::video::testing
