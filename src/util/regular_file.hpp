#pragma once
// Opening files that outside hands may have placed: a FIFO, a device or a socket named like a
// song must never be opened in a way that blocks or reads without end.

#include <filesystem>

namespace corvane::util {

// Opens `path` (links followed) for reading when it is a regular file, close-on-exec. Returns the
// descriptor, or -1 with errno set (EINVAL for something that is not a regular file). Never
// blocks on a FIFO.
int open_regular_file(const std::filesystem::path& path) noexcept;

}  // namespace corvane::util
