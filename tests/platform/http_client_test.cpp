/*
 * Runs HttpClient against a small server inside the test process, whose handler picks the reply
 * from the request: normal, redirecting, late, slow, dropped or oversized. The tests hold the
 * client to one split: a reply with an error status is still an answer, while a transfer that
 * cannot be completed throws TransferError with a kind. failure_kind() turns that exception into a
 * value to compare, and short_limits() keeps the failing cases down to seconds.
 */
#include "platform/http_client.hpp"

#include <gtest/gtest.h>

#include "../fixtures/fake_http_server.hpp"

namespace corvane::platform {
namespace {

using namespace std::chrono_literals;
using test::FakeHttpServer;
using test::FakeReply;
using test::FakeRequest;

HttpLimits short_limits() {
  HttpLimits limits;
  limits.connect_timeout = 2000ms;
  // Roomy enough for a loaded machine; the silent and trickling replies outlast them.
  limits.read_timeout = 1500ms;
  // Longer than the read limit, so a silent server runs into the read limit first, while a server
  // that keeps sending is ended by this one.
  limits.total_timeout = 3000ms;
  limits.max_body = 1024 * 1024;
  return limits;
}

// Returns the kind of the failure that a GET ends in. If the request succeeds, ADD_FAILURE() has
// already failed the test, so the protocol value returned afterwards cannot let a test that
// expects protocol pass.
TransferError::Kind failure_kind(HttpClient& client, const std::string& url,
                                 const HttpLimits& limits) {
  try {
    client.get(url, {}, limits);
  } catch (const TransferError& e) {
    EXPECT_FALSE(std::string(e.what()).empty());
    return e.kind();
  }
  ADD_FAILURE() << "no failure for " << url;
  return TransferError::Kind::protocol;
}

TEST(HttpClient, SendsHeadersAndUserAgentAndReadsTheAnswer) {
  FakeHttpServer server([](const FakeRequest& r) {
    FakeReply reply = FakeReply::text(201, r.method + " " + r.target + " " + r.body, "text/x-test");
    // The server's map holds header names in lower case. The count() check is needed because the
    // POST below sends no such header and at() would throw.
    reply.headers.emplace_back("X-Echo", r.headers.count("x-key") ? r.headers.at("x-key") : "");
    reply.headers.emplace_back("X-Agent", r.headers.at("user-agent"));
    return reply;
  });
  HttpClient client("Agent/1.0 (test)");
  const HttpResponse get = client.get(server.base() + "/a/b?x=1", {{"X-Key", "v 1"}});
  EXPECT_EQ(get.status, 201);
  EXPECT_TRUE(get.ok());
  // The blank at the end is the separator before an empty body.
  EXPECT_EQ(get.body, "GET /a/b?x=1 ");
  EXPECT_EQ(get.content_type, "text/x-test");
  // Response headers are found whatever the letter case, and a missing one is nullopt, not an
  // empty string.
  EXPECT_EQ(get.header("x-echo"), "v 1");
  EXPECT_EQ(get.header("X-AGENT"), "Agent/1.0 (test)");
  EXPECT_EQ(get.header("missing"), std::nullopt);

  // The same client serves a second request, with a body this time.
  const HttpResponse post = client.post(server.base() + "/soap", "<x/>", {{"SOAPAction", "y"}});
  EXPECT_EQ(post.body, "POST /soap <x/>");
}

TEST(HttpClient, StatusErrorsAreAnswersNotTransferFailures) {
  FakeHttpServer server([](const FakeRequest&) { return FakeReply::text(503, "busy"); });
  HttpClient client("t");
  HttpResponse response = client.get(server.base() + "/");
  EXPECT_EQ(response.status, 503);
  try {
    // Takes the response by move; the exception carries it on, so the body of the error reply can
    // still be read in the handler.
    require_success(std::move(response));
    FAIL() << "no error for 503";
  } catch (const HttpStatusError& e) {
    EXPECT_EQ(e.status(), 503);
    EXPECT_EQ(e.response().body, "busy");
  }
}

TEST(HttpClient, FollowsRedirectsAndStopsALoop) {
  FakeHttpServer server([](const FakeRequest& r) {
    FakeReply reply;
    reply.status = 302;
    if (r.path() == "/start") {
      reply.headers.emplace_back("Location", "/end");
    } else if (r.path() == "/end") {
      return FakeReply::text(200, "arrived");
    } else {
      // Any other path, /loop included, redirects to /loop, so the chain has no end of its own.
      reply.headers.emplace_back("Location", "/loop");
    }
    return reply;
  });
  HttpClient client("t");
  const HttpResponse response = client.get(server.base() + "/start");
  EXPECT_EQ(response.body, "arrived");
  // The response reports the address it finally came from, not the one asked for.
  EXPECT_EQ(response.url, server.base() + "/end");

  EXPECT_EQ(failure_kind(client, server.base() + "/loop", short_limits()),
            TransferError::Kind::protocol);
  // Two requests for /start and /end, one for the first /loop, and at most max_redirects more. A
  // client that ignored the limit would exceed this sum.
  EXPECT_LE(server.request_count(), 2u + 1u + static_cast<unsigned>(short_limits().max_redirects));
}

TEST(HttpClient, RedirectsToOtherSchemesAreRefused) {
  FakeHttpServer server([](const FakeRequest&) {
    FakeReply reply;
    reply.status = 301;
    // The redirect leaves http for a local file; the client has to fail with a protocol error and
    // not open it.
    reply.headers.emplace_back("Location", "file:///etc/passwd");
    return reply;
  });
  HttpClient client("t");
  EXPECT_EQ(failure_kind(client, server.base() + "/", short_limits()),
            TransferError::Kind::protocol);
}

TEST(HttpClient, ClassifiesTransferFailures) {
  FakeHttpServer server([](const FakeRequest& r) {
    FakeReply reply = FakeReply::text(200, "");
    if (r.path() == "/drop") {
      reply.drop = true;
    } else if (r.path() == "/silent") {
      reply.delay = 5000ms;  // longer than the read limit
    } else if (r.path() == "/trickle") {
      // Each piece arrives within the read limit, but the whole takes past the total limit.
      reply.body = std::string(100, 'x');
      // 100 pieces with a pause of 100 ms take about 10 seconds, while each gap stays far below
      // the 1500 ms read limit.
      reply.piece = 1;
      reply.pause = 100ms;
    } else if (r.path() == "/big") {
      reply.body = std::string(12 * 1024 * 1024, 'x');
    } else if (r.path() == "/big-unannounced") {
      reply.body = std::string(2 * 1024 * 1024, 'x');
      // Without an announced length the client cannot refuse in advance; it has to count what
      // arrives and give up past the limit.
      reply.announce_length = false;
    }
    return reply;
  });
  HttpClient client("t");
  HttpLimits limits = short_limits();
  EXPECT_EQ(failure_kind(client, server.base() + "/drop", limits), TransferError::Kind::connection);
  EXPECT_EQ(failure_kind(client, server.base() + "/silent", limits), TransferError::Kind::timeout);
  // Now shorter than the read limit, so the trickling reply is cut after about a second of its
  // ten.
  limits.total_timeout = 1000ms;
  EXPECT_EQ(failure_kind(client, server.base() + "/trickle", limits), TransferError::Kind::timeout);
  limits = short_limits();
  // The reply of 12 MiB is above this 10 MiB limit; the next case sends 2 MiB against 1 MiB.
  limits.max_body = 10 * 1024 * 1024;
  EXPECT_EQ(failure_kind(client, server.base() + "/big", limits), TransferError::Kind::too_large);
  limits.max_body = 1024 * 1024;
  EXPECT_EQ(failure_kind(client, server.base() + "/big-unannounced", limits),
            TransferError::Kind::too_large);

  // Nothing listens on the port of a closed server.
  int closed_port;
  {
    // The block destroys the server, which leaves a port number that was valid a moment ago and
    // now refuses connections.
    FakeHttpServer gone([](const FakeRequest&) { return FakeReply(); });
    closed_port = gone.port();
  }
  EXPECT_EQ(failure_kind(client, "http://127.0.0.1:" + std::to_string(closed_port) + "/", limits),
            TransferError::Kind::connection);

  // The client stays usable after failures.
  EXPECT_EQ(client.get(server.base() + "/ok").status, 200);
}

TEST(HttpClient, StopTokenCancelsATransfer) {
  FakeHttpServer server([](const FakeRequest&) {
    FakeReply reply;
    // Long enough for the stop at 100 ms to arrive while the client is still waiting. A client
    // that ignored the token would get its answer and reach ADD_FAILURE().
    reply.delay = 1500ms;
    return reply;
  });
  HttpClient client("t");
  std::stop_source stop;
  HttpRequest request;
  request.url = server.base() + "/";
  request.stop = stop.get_token();
  std::thread canceller([&] {
    std::this_thread::sleep_for(100ms);
    stop.request_stop();
  });
  try {
    client.perform(request);
    ADD_FAILURE() << "not cancelled";
  } catch (const TransferError& e) {
    EXPECT_EQ(e.kind(), TransferError::Kind::cancelled);
  }
  // The thread uses the local stop source by reference and must be joined before both go out of
  // scope.
  canceller.join();
}

TEST(FormEncode, EncodesQueryTextAndPathSegments) {
  // In form text a blank becomes +, the two UTF-8 bytes of é are escaped one by one, and ~ stays
  // as it is.
  EXPECT_EQ(form_encode("a b&c=d/é\"~"), "a+b%26c%3Dd%2F%C3%A9%22~");
  // Names and values are encoded separately, so the = and & that join them stay bare, and the
  // pairs keep their order.
  EXPECT_EQ(form_encode({{"query", "x:\"y\""}, {"fmt", "json"}}), "query=x%3A%22y%22&fmt=json");
  // A path segment writes a blank as %20, not +, and escapes the slash, so a name such as ../a
  // stays a single segment.
  EXPECT_EQ(path_encode("../a b"), "..%2Fa%20b");
}

}  // namespace
}  // namespace corvane::platform
