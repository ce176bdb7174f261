/*
 * Sends HTTP requests through one reusable libcurl handle per client and collects each answer in
 * memory, within limits on size, time and redirects. get and post fill a request for perform,
 * which configures the handle, runs the transfer and returns the response or throws TransferError.
 * Meanwhile the callbacks share a Transfer on perform's stack: one that stops the transfer first
 * stores its reason there, and perform throws that in preference to libcurl's own code. An answer
 * such as 404 is still returned normally; require_success turns it into an exception.
 */
#include "platform/http_client.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <mutex>

#include "util/language.hpp"
#include "util/url_text.hpp"
#include "util/utf8.hpp"

namespace corvane::platform {

namespace {

using Clock = std::chrono::steady_clock;

void global_init() {
  // curl_global_init is not thread-safe; the first client of the process does it once.
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct SlistDeleter {
  void operator()(curl_slist* list) const noexcept { curl_slist_free_all(list); }
};
using Slist = std::unique_ptr<curl_slist, SlistDeleter>;

// Per-transfer state shared with the libcurl callbacks.
struct Transfer {
  // Points into the caller's request, which outlives the transfer because perform blocks until it
  // is over.
  const HttpLimits* limits = nullptr;
  std::stop_token stop;
  CURL* easy = nullptr;
  Clock::time_point start;
  // Moved forward by body data, headers and changed byte counts; the read time-out is measured
  // from it.
  Clock::time_point last_activity;
  // The progress callback also runs when nothing has moved, so the previous counts are kept to
  // tell real traffic from a mere tick.
  curl_off_t last_dl = 0;
  curl_off_t last_ul = 0;
  HttpResponse response;
  std::optional<TransferError> abort_reason;
};

std::string too_large_message(std::size_t cap) {
  return tr("réponse trop volumineuse (plus de {max} octets)", {{"max", cap}});
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  const size_t n = size * count;
  t.last_activity = Clock::now();
  // Tested before appending, so the body never grows past the limit. With a limit of 1000 and 900
  // bytes held, 100 more are accepted and 101 are refused.
  if (t.response.body.size() + n > t.limits->max_body) {
    t.abort_reason.emplace(TransferError::Kind::too_large, too_large_message(t.limits->max_body));
    return 0;  // makes libcurl stop with CURLE_WRITE_ERROR
  }
  t.response.body.append(data, n);
  return n;
}

size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  const size_t n = size * count;
  t.last_activity = Clock::now();
  // libcurl passes the line without a terminating NUL, so its length comes from the arguments
  // alone.
  std::string_view line(data, n);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  if (line.starts_with("HTTP/")) {
    t.response.headers.clear();  // a new answer begins (after a redirect or a 100 Continue)
    return n;
  }
  const auto colon = line.find(':');
  // The empty line that closes a header block ends up here and is skipped.
  if (colon == std::string_view::npos) return n;
  std::string_view value = line.substr(colon + 1);
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
  // A repeated header gives one entry per line, in the order received. "Content-Type: text/html"
  // is stored as "Content-Type" and "text/html".
  t.response.headers.emplace_back(std::string(line.substr(0, colon)), std::string(value));
  return n;
}

int on_progress(void* user, curl_off_t, curl_off_t dlnow, curl_off_t, curl_off_t ulnow) {
  auto& t = *static_cast<Transfer*>(user);
  const auto now = Clock::now();
  // libcurl calls this during idle stretches too, so a cancelled request ends even when the server
  // sends nothing. A non-zero return stops the transfer.
  if (t.stop.stop_requested()) {
    t.abort_reason.emplace(TransferError::Kind::cancelled, "requête annulée");
    return 1;
  }
  if (dlnow != t.last_dl || ulnow != t.last_ul) {
    t.last_dl = dlnow;
    t.last_ul = ulnow;
    t.last_activity = now;
  }
  if (now - t.start > t.limits->total_timeout) {
    t.abort_reason.emplace(TransferError::Kind::timeout, "téléchargement trop long");
    return 1;
  }
  // The read time-out counts only once connected: connecting has its own limit.
  curl_off_t connect_us = 0;
  curl_easy_getinfo(t.easy, CURLINFO_CONNECT_TIME_T, &connect_us);
  if (connect_us > 0) {
    const auto connected = t.start + std::chrono::microseconds(connect_us);
    // The later of the two moments counts. Connected after 3 s with nothing received since, a read
    // time-out of 10 s fires at 13 s, not at 10 s.
    const auto idle_since = std::max(connected, t.last_activity);
    if (now - idle_since > t.limits->read_timeout) {
      t.abort_reason.emplace(
          TransferError::Kind::timeout,
          "pas de réponse depuis " + std::to_string(t.limits->read_timeout.count()) + " ms");
      return 1;
    }
  }
  if (t.response.body.size() > t.limits->max_body) {
    t.abort_reason.emplace(TransferError::Kind::too_large, too_large_message(t.limits->max_body));
    return 1;
  }
  return 0;
}

// Failures to reach the server, TLS errors and broken transfers count as connection problems.
// Whatever is not listed, such as too many redirects or a malformed URL, becomes protocol.
TransferError::Kind kind_of(CURLcode code) {
  switch (code) {
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_CONNECT:
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_PARTIAL_FILE:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
      return TransferError::Kind::connection;
    case CURLE_OPERATION_TIMEDOUT:
      return TransferError::Kind::timeout;
    case CURLE_FILESIZE_EXCEEDED:
      return TransferError::Kind::too_large;
    default:
      return TransferError::Kind::protocol;
  }
}

template <typename T>
void set(CURL* easy, CURLoption option, T value) {
  // curl_easy_setopt is variadic and converts nothing, so the value must already have the type the
  // option expects: long for plain numbers, curl_off_t for the _LARGE options. That is why callers
  // write 1L and not 1.
  const CURLcode code = curl_easy_setopt(easy, option, value);
  if (code != CURLE_OK) {
    throw TransferError(TransferError::Kind::protocol,
                        tr("option HTTP refusée : {msg}", {{"msg", curl_easy_strerror(code)}}));
  }
}

bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && util::ascii_lower(a) == util::ascii_lower(b);
}

}  // namespace

std::optional<std::string> HttpResponse::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    // The first match wins when a header was sent several times; letter case in the name does not
    // matter.
    if (iequals(key, name)) return value;
  }
  return std::nullopt;
}

HttpStatusError::HttpStatusError(HttpResponse response)
    : HttpError("HTTP " + std::to_string(response.status)), response_(std::move(response)) {}

// Taken and returned by value so that it can wrap a call directly, as in
// require_success(client.get(url)). On failure the whole response moves into the exception, where
// its body can still be read.
HttpResponse require_success(HttpResponse response) {
  if (!response.ok()) throw HttpStatusError(std::move(response));
  return response;
}

std::string form_encode(std::string_view text) {
  std::string out;
  // The space is among the characters handed to percent_encode to be kept, so that it can become
  // '+' here: "a b" gives "a+b".
  for (const char c : util::percent_encode(text, " -._~")) out += c == ' ' ? '+' : c;
  return out;
}

std::string form_encode(const std::vector<std::pair<std::string, std::string>>& pairs) {
  std::string out;
  // Pairs keep their order and repeated keys stay: q = "a b" and n = "2" give "q=a+b&n=2".
  for (const auto& [key, value] : pairs) {
    if (!out.empty()) out += '&';
    out += form_encode(key);
    out += '=';
    out += form_encode(value);
  }
  return out;
}

std::string path_encode(std::string_view segment) {
  return util::percent_encode(segment);
}

struct HttpClient::Impl {
  struct EasyDeleter {
    void operator()(CURL* easy) const noexcept { curl_easy_cleanup(easy); }
  };
  std::unique_ptr<CURL, EasyDeleter> easy;
  std::string user_agent;
  // libcurl keeps a pointer to this buffer. Impl lives on the heap, so the address stays valid
  // when the client is moved.
  char error[CURL_ERROR_SIZE] = {};
};

HttpClient::HttpClient(std::string user_agent) : impl_(std::make_unique<Impl>()) {
  // Must come before curl_easy_init, which would otherwise run the global set-up itself, outside
  // the once guard.
  global_init();
  impl_->easy.reset(curl_easy_init());
  if (!impl_->easy) {
    throw TransferError(TransferError::Kind::protocol, tr("initialisation HTTP impossible"));
  }
  impl_->user_agent = std::move(user_agent);
}

HttpClient::~HttpClient() = default;
HttpClient::HttpClient(HttpClient&&) noexcept = default;
HttpClient& HttpClient::operator=(HttpClient&&) noexcept = default;

HttpResponse HttpClient::perform(const HttpRequest& request) {
  CURL* easy = impl_->easy.get();
  // Reset drops every option of the previous request but keeps its open connections.
  curl_easy_reset(easy);
  // Cleared so that a text left by an earlier failed request cannot be reported for this one.
  impl_->error[0] = '\0';

  Transfer t;
  t.limits = &request.limits;
  t.stop = request.stop;
  t.easy = easy;
  t.start = t.last_activity = Clock::now();

  // libcurl uses this list without copying it, so it has to live until the transfer is over.
  Slist headers;
  for (const auto& [name, value] : request.headers) {
    const std::string line = name + ": " + value;
    // On failure the old list is intact and still owned by headers. On success the result includes
    // the old nodes, so ownership is released before reset; a plain reset could free the list just
    // extended.
    curl_slist* grown = curl_slist_append(headers.get(), line.c_str());
    if (!grown) throw std::bad_alloc();
    headers.release();
    headers.reset(grown);
  }
  if (request.method != "GET" && request.method != "HEAD") {
    // No "Expect: 100-continue" round trip before a body: small devices handle it badly.
    curl_slist* grown = curl_slist_append(headers.get(), "Expect:");
    if (!grown) throw std::bad_alloc();
    headers.release();
    headers.reset(grown);
  }

  // libcurl copies string options such as the URL, but only points to the request body and the
  // error buffer, which must stay unchanged while it runs.
  const auto& limits = request.limits;
  set(easy, CURLOPT_ERRORBUFFER, impl_->error);
  set(easy, CURLOPT_URL, request.url.c_str());
  set(easy, CURLOPT_NOSIGNAL, 1L);
  set(easy, CURLOPT_PROTOCOLS_STR, "http,https");
  set(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  set(easy, CURLOPT_FOLLOWLOCATION, limits.max_redirects > 0 ? 1L : 0L);
  set(easy, CURLOPT_MAXREDIRS, limits.max_redirects);
  set(easy, CURLOPT_USERAGENT, impl_->user_agent.c_str());
  set(easy, CURLOPT_HTTPHEADER, headers.get());
  set(easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(limits.connect_timeout.count()));
  set(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(limits.total_timeout.count()));
  set(easy, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(limits.max_body));
  set(easy, CURLOPT_BUFFERSIZE, 64L * 1024L);
  set(easy, CURLOPT_SSL_VERIFYPEER, limits.verify_tls ? 1L : 0L);
  set(easy, CURLOPT_SSL_VERIFYHOST, limits.verify_tls ? 2L : 0L);
  set(easy, CURLOPT_NOPROXY, limits.use_proxy ? static_cast<const char*>(nullptr) : "*");
  if (!limits.ca_file.empty()) set(easy, CURLOPT_CAINFO, limits.ca_file.c_str());
  set(easy, CURLOPT_WRITEFUNCTION, &on_body);
  set(easy, CURLOPT_WRITEDATA, &t);
  set(easy, CURLOPT_HEADERFUNCTION, &on_header);
  set(easy, CURLOPT_HEADERDATA, &t);
  set(easy, CURLOPT_XFERINFOFUNCTION, &on_progress);
  set(easy, CURLOPT_XFERINFODATA, &t);
  set(easy, CURLOPT_NOPROGRESS, 0L);

  if (request.method == "GET") {
    set(easy, CURLOPT_HTTPGET, 1L);
  } else if (request.method == "HEAD") {
    set(easy, CURLOPT_NOBODY, 1L);
  } else {
    // Setting the post fields makes the request a POST, and the custom name merely replaces the
    // verb, so PUT or DELETE send their body the same way. The explicit size lets a body contain
    // NUL bytes.
    if (request.method != "POST") set(easy, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    set(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
    set(easy, CURLOPT_POSTFIELDS, request.body.data());
  }

  const CURLcode code = curl_easy_perform(easy);
  // Looked at before the code: a stop by a callback shows up in libcurl only as a write error or
  // an abort, which kind_of would report as protocol.
  if (t.abort_reason) throw *t.abort_reason;
  if (code != CURLE_OK) {
    const TransferError::Kind kind = kind_of(code);
    // libcurl gives this code when the announced length is already over the limit; the message is
    // the same as when on_body reaches it.
    if (kind == TransferError::Kind::too_large) {
      throw TransferError(kind, too_large_message(limits.max_body));
    }
    // The buffer usually has more detail than the fixed text for the code, but may be left empty.
    std::string message = impl_->error[0] ? impl_->error : curl_easy_strerror(code);
    throw TransferError(kind, message);
  }

  long status = 0;
  curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
  t.response.status = status;
  const char* content_type = nullptr;
  // The pointer stays null when the answer names no type. The text belongs to the handle, so it is
  // copied before another request can replace it.
  if (curl_easy_getinfo(easy, CURLINFO_CONTENT_TYPE, &content_type) == CURLE_OK && content_type) {
    t.response.content_type = content_type;
  }
  // After redirects this is the last address visited, not the one requested.
  const char* effective = nullptr;
  if (curl_easy_getinfo(easy, CURLINFO_EFFECTIVE_URL, &effective) == CURLE_OK && effective) {
    t.response.url = effective;
  }
  // A member of a local is not moved by a plain return, so without std::move the whole body would
  // be copied.
  return std::move(t.response);
}

HttpResponse HttpClient::get(std::string url, HttpHeaders headers, HttpLimits limits) {
  HttpRequest request;
  request.url = std::move(url);
  request.headers = std::move(headers);
  request.limits = limits;
  return perform(request);
}

HttpResponse HttpClient::post(std::string url, std::string body, HttpHeaders headers,
                              HttpLimits limits) {
  HttpRequest request;
  request.method = "POST";
  request.url = std::move(url);
  request.body = std::move(body);
  request.headers = std::move(headers);
  request.limits = limits;
  return perform(request);
}

}  // namespace corvane::platform
