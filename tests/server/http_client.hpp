/*
 * Keeps one connection open and reads it through buffer_, which holds bytes received but not yet
 * used, so that several answers can follow one another. request sends a request and passes on to
 * read_response, which takes the head and then finds the body's end from the method, the status
 * and the headers. read_until and read_exact cut from the front of the buffer and call fill while
 * it is too short. Each answer must be read whole and in order, or its leftover bytes would be
 * taken for the start of the next one.
 */
#pragma once
// A small HTTP/1.1 client over a plain loopback socket, for the server tests: it sends exactly the
// bytes it is given and reads answers byte for byte, so tests see what the server really sends.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstring>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace corvane::server::testing {

struct Response {
  int status = 0;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string head;  // the status line and headers as received
  std::string body;  // for chunked answers, the chunks joined
  std::vector<std::string> chunks;
  bool last_chunk = false;  // the chunked body ended with its last chunk

  // Ignores case and returns the first match. The lengths are compared first, because strncasecmp
  // over name.size() alone would also accept a longer key that merely begins with the name.
  std::optional<std::string> header(std::string_view name) const {
    for (const auto& [key, value] : headers) {
      if (key.size() == name.size() && strncasecmp(key.data(), name.data(), name.size()) == 0) {
        return value;
      }
    }
    return std::nullopt;
  }
};

class Client {
 public:
  explicit Client(int port, int timeout_seconds = 30) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd_ < 0) throw std::runtime_error("socket");
    // The limit holds for each single recv, not for a whole answer.
    timeval tv{timeout_seconds, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<unsigned short>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The destructor does not run when a constructor throws, so the socket is closed by hand here.
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      ::close(fd_);
      throw std::runtime_error("connect");
    }
  }
  ~Client() {
    if (fd_ >= 0) ::close(fd_);
  }
  // A copy would close the same descriptor a second time.
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  void send(std::string_view bytes) {
    // The kernel may take only part of the bytes, so the rest is sent again until none is left.
    while (!bytes.empty()) {
      // With MSG_NOSIGNAL a connection closed by the server gives an error here instead of a
      // SIGPIPE that ends the test process.
      const auto n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n <= 0) throw std::runtime_error("send failed");
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
  }

  // Ends the sending side (the server sees the end of its input), reading stays open.
  void close_write() { ::shutdown(fd_, SHUT_WR); }

  // Sends one request and reads its answer.
  Response request(const std::string& method, const std::string& target,
                   const std::vector<std::string>& headers = {}) {
    std::string text = method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
    for (const auto& h : headers) text += h + "\r\n";
    send(text + "\r\n");
    return read_response(method == "HEAD");
  }
  Response get(const std::string& target, const std::vector<std::string>& headers = {}) {
    return request("GET", target, headers);
  }
  Response head(const std::string& target, const std::vector<std::string>& headers = {}) {
    return request("HEAD", target, headers);
  }

  Response read_response(bool head_request = false) {
    Response r;
    r.head = read_until("\r\n\r\n");
    const auto first_end = r.head.find("\r\n");
    const auto status_line = r.head.substr(0, first_end);
    // 12 characters are just enough for "HTTP/1.1 206", whose status code starts at position 9.
    if (status_line.size() < 12 || !status_line.starts_with("HTTP/1.")) {
      throw std::runtime_error("bad status line: " + status_line);
    }
    r.status = std::stoi(status_line.substr(9, 3));
    std::size_t pos = first_end + 2;
    // The head ends with two line ends, 4 bytes. After the last header pos is at size - 2, which
    // stops the loop; an answer without headers starts there.
    while (pos < r.head.size() - 4) {
      const auto end = r.head.find("\r\n", pos);
      const auto line = r.head.substr(pos, end - pos);
      const auto colon = line.find(':');
      auto value = line.substr(colon + 1);
      while (!value.empty() && value.front() == ' ') value.erase(0, 1);
      r.headers.emplace_back(line.substr(0, colon), value);
      pos = end + 2;
    }
    // Must come before the length checks: the answer to a HEAD may announce a Content-Length for a
    // body that is not sent.
    if (head_request || r.status == 204 || r.status == 304) return r;
    if (r.header("Transfer-Encoding") == "chunked") {
      for (;;) {
        const auto size_line = read_until("\r\n");
        // Parsing stops at the line end, so "AB\r\n" gives 171.
        const auto size = std::stoul(size_line, nullptr, 16);
        if (size == 0) {
          // The empty line that closes the chunked body; left unread, it would spoil the next
          // answer.
          read_exact(2);
          r.last_chunk = true;
          break;
        }
        auto chunk = read_exact(size);
        // The line end after the data is not part of the chunk size.
        read_exact(2);
        r.body += chunk;
        r.chunks.push_back(std::move(chunk));
      }
    } else if (const auto length = r.header("Content-Length")) {
      r.body = read_exact(std::stoull(*length));
    } else {
      // With neither header, the body lasts until the server closes.
      r.body = read_to_end();
    }
    return r;
  }

  // Reads what is left until the server closes; throws on a time-out.
  std::string read_to_end() {
    // Bytes that an earlier read already took from the socket come first.
    std::string out = std::move(buffer_);
    buffer_.clear();
    char block[65536];
    for (;;) {
      const auto n = ::recv(fd_, block, sizeof block, 0);
      if (n == 0) return out;
      if (n < 0) {
        // A reset counts as a close, and what arrived before it is kept.
        if (errno == ECONNRESET) return out;
        throw std::runtime_error("read timed out");
      }
      out.append(block, static_cast<std::size_t>(n));
    }
  }

  // True when the server has closed the connection (waits up to the time-out).
  bool closed_by_server() {
    // Unread bytes count as not closed, and so does a time-out below.
    if (!buffer_.empty()) return false;
    char byte;
    const auto n = ::recv(fd_, &byte, 1, 0);
    // The probe may catch a byte of a real answer, which is kept for the next read.
    if (n > 0) buffer_.push_back(byte);
    return n == 0 || (n < 0 && errno == ECONNRESET);
  }

  std::string read_exact(std::size_t count) {
    while (buffer_.size() < count) fill();
    auto out = buffer_.substr(0, count);
    buffer_.erase(0, count);
    return out;
  }

 private:
  // The result includes the end mark. The whole buffer is searched again after each fill, since a
  // mark may arrive split over two reads.
  std::string read_until(std::string_view end) {
    std::size_t found;
    while ((found = buffer_.find(end)) == std::string::npos) fill();
    auto out = buffer_.substr(0, found + end.size());
    buffer_.erase(0, found + end.size());
    return out;
  }

  // May take in more than was asked for, even the start of the next answer. A close is an error
  // here, unlike in read_to_end, because the caller still needs bytes.
  void fill() {
    char block[65536];
    const auto n = ::recv(fd_, block, sizeof block, 0);
    if (n == 0) throw std::runtime_error("connection closed by the server");
    if (n < 0) throw std::runtime_error("read failed or timed out");
    buffer_.append(block, static_cast<std::size_t>(n));
  }

  int fd_ = -1;
  std::string buffer_;
};

}  // namespace corvane::server::testing
