/*
 * Holds the parts of request and answer handling that need no particular server: header lookup,
 * block-wise file reading and two ready-made short answers. The default write_file feeds the block
 * reader into the responder's own write, so a server overrides it only to send files another way.
 */
#include "server/http_exchange.hpp"

#include "util/utf8.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>

namespace corvane::server {

std::optional<std::string> HttpRequest::header(std::string_view name) const {
  const auto wanted = util::ascii_lower(name);
  for (const auto& [key, value] : headers) {
    if (util::ascii_lower(key) == wanted) return value;
  }
  return std::nullopt;
}

std::uint64_t copy_file_blocks(int fd, std::uint64_t offset, std::uint64_t length,
                               const std::function<void(std::string_view)>& write) {
  const auto buffer = std::make_unique<char[]>(CHUNK);
  std::uint64_t done = 0;
  while (done < length) {
    const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(length - done, CHUNK));
    // pread takes its position as an argument and leaves the descriptor's own offset alone, so
    // repeated or overlapping ranges do not disturb each other. A length of 100000 is read as
    // 65536 and then 34464 bytes.
    const auto got = ::pread(fd, buffer.get(), want, static_cast<off_t>(offset + done));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;  // the end (the file shrank) or an error: what was sent stands
    write(std::string_view(buffer.get(), static_cast<std::size_t>(got)));
    done += static_cast<std::uint64_t>(got);
  }
  return done;
}

std::uint64_t HttpResponder::write_file(int fd, std::uint64_t offset, std::uint64_t length) {
  return copy_file_blocks(fd, offset, length, [this](std::string_view bytes) { write(bytes); });
}

void send_status(HttpResponder& responder, int status) {
  responder.start(status, {{"Cache-Control", "no-store"}}, 0);
}

void send_bytes(HttpResponder& responder, const HttpRequest& request, int status,
                HttpHeaders headers, std::string_view body) {
  responder.hold_header();  // the header and the body in one system call
  responder.start(status, headers, body.size());
  // HEAD still announces the full body size above but sends none of it.
  if (!request.is_head() && !body.empty()) responder.write(body);
}

}  // namespace corvane::server
