#include "util/file_write.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <system_error>

#ifndef _WIN32
#include <unistd.h>
#endif

namespace corvane::util {

std::filesystem::path part_path(const std::filesystem::path& target) {
  std::filesystem::path part = target;
  part += ".part";
  return part;
}

void write_file_atomically(const std::filesystem::path& target, std::string_view bytes) {
  const auto part = part_path(target);
  const auto fail = [&](const std::string& reason) {
    std::error_code ignored;
    std::filesystem::remove(part, ignored);
    throw std::runtime_error(target.string() + " : " + reason);
  };
  struct Closer {
    void operator()(std::FILE* file) const { std::fclose(file); }
  };
#ifdef _WIN32
  std::unique_ptr<std::FILE, Closer> out(_wfopen(part.c_str(), L"wb"));
#else
  std::unique_ptr<std::FILE, Closer> out(std::fopen(part.c_str(), "wb"));
#endif
  if (!out) fail(std::strerror(errno));
  if (std::fwrite(bytes.data(), 1, bytes.size(), out.get()) != bytes.size() ||
      std::fflush(out.get()) != 0)
    fail(std::strerror(errno));
#ifndef _WIN32
  if (fsync(fileno(out.get())) != 0) fail(std::strerror(errno));
#endif
  if (std::fclose(out.release()) != 0) fail(std::strerror(errno));
  std::error_code error;
  std::filesystem::rename(part, target, error);
  if (error) fail(error.message());
}

}  // namespace corvane::util
