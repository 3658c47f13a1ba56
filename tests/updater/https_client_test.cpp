// The HTTPS client against the local update server.
#include "updater/https_client.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>

#include "fixtures.h"

namespace corvelle::updater {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using testing::UpdateServer;

// Parses URL text for a test. EXPECT_TRUE is used instead of ASSERT_TRUE because gtest's fatal
// assertions only work in functions returning void. A bad URL is therefore recorded as a failure
// carrying the offending text, and value() is still called.
url::UrlRecord parse_url(const std::string& text) {
  auto parsed = url::parse(text);
  EXPECT_TRUE(parsed.ok()) << text;
  return parsed.value();
}

// Builds a client from the given options, which default to an empty HttpsClientOptions. A build
// failure is recorded without ending the test, the same pattern as parse_url.
HttpsClient client(HttpsClientOptions options = {}) {
  auto built = HttpsClient::build(std::move(options));
  EXPECT_TRUE(built.ok());
  return std::move(built).value();
}

// Records how far one GET got. If send_error is set, no response arrived, so status stays 0 and
// headers and body stay empty. If body_error is set, the status and headers did arrive and only
// reading the body failed. The tests rely on this split between failures before the headers and
// failures in the body.
struct Fetched {
  std::optional<HttpError> send_error;
  unsigned status = 0;
  HeaderMap headers;
  std::optional<HttpError> body_error;
  std::string body;
};

// Runs the whole request to completion through testing::run_task and returns its Fetched result.
// The coroutine captures c, url_text and headers by reference; this works because the result can
// only exist once the coroutine has finished, before fetch returns.
Fetched fetch(const HttpsClient& c, const std::string& url_text, HeaderMap headers = {}) {
  return testing::run_task([&]() -> asio::awaitable<Fetched> {
    Fetched out;
    auto response = co_await c.get(parse_url(url_text), headers);
    // A failed get ends the coroutine here, so status, headers and body keep their defaults.
    if (response.has_error()) {
      out.send_error = response.error();
      co_return out;
    }
    out.status = response.value().status();
    out.headers = response.value().headers();
    // Reads the whole body only after the status and headers have been saved. A body failure
    // therefore still leaves them visible to the test.
    auto body = co_await response.value().read_all();
    if (body.has_error()) {
      out.body_error = body.error();
    } else {
      // Copies the body bytes into a string so tests can compare it with text literals.
      out.body.assign(body.value().begin(), body.value().end());
    }
    co_return out;
  }());
}

// Returns options with only the time limit changed. The tests pass 700 ms against server stalls of
// 30 s, so a timeout shows up well inside their 10 s bound.
HttpsClientOptions with_time_limit(std::chrono::nanoseconds limit) {
  HttpsClientOptions options;
  options.time_limit = limit;
  return options;
}

// One server for the whole suite (starting one costs a Python start-up);
// each test sets its routes and starts with an empty request log.
class HttpsClientTest : public ::testing::Test {
 protected:
  // gtest calls this before the first fixture of the suite is built, so shared_server is set by
  // the time any `server` reference below is bound.
  static void SetUpTestSuite() { shared_server = new UpdateServer(); }
  static void TearDownTestSuite() {
    // Resetting to nullptr after the delete means no later fixture can reach the freed server
    // through the static.
    delete shared_server;
    shared_server = nullptr;
  }
  // Clearing the log means server.requests() in each test holds only that test's own requests.
  void SetUp() override { server.clear_requests(); }

  static UpdateServer* shared_server;
  // Bound when each fixture object is constructed, which is after SetUpTestSuite has run.
  UpdateServer& server = *shared_server;
};
UpdateServer* HttpsClientTest::shared_server = nullptr;

// Checks that the target with its query string, the client's User-Agent, caller headers (including
// one with an empty value) and the absence of an Accept-Encoding header all reach the server. On
// the way back, the header sent as "X-Test" is found under "x-test".
TEST_F(HttpsClientTest, GetWithHeadersAndUserAgent) {
  server.set_routes({{"/m.json",
                      {{"body", "{\"version\":\"1.0.0\"}"},
                       {"headers", json::array({json::array({"X-Test", "yes"})})}}}});
  const auto got = fetch(client(), server.url("/m.json?x=1"),
                         HeaderMap{{"Accept", "application/json"}, {"X-Empty", ""}});
  ASSERT_FALSE(got.send_error) << got.send_error->message;
  EXPECT_EQ(got.status, 200u);
  EXPECT_EQ(got.body, "{\"version\":\"1.0.0\"}");
  EXPECT_EQ(got.headers.get("x-test"), "yes");
  // The route's body `{"version":"1.0.0"}` is 19 bytes, which is the announced length read from
  // the response headers.
  EXPECT_EQ(announced_content_length(got.headers), 19u);
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0]["target"], "/m.json?x=1");
  EXPECT_EQ(requests[0]["headers"]["user-agent"], UPDATE_CLIENT_AGENT);
  EXPECT_EQ(requests[0]["headers"]["accept"], "application/json");
  EXPECT_EQ(requests[0]["headers"]["x-empty"], "");
  EXPECT_FALSE(requests[0]["headers"].contains("accept-encoding"));
}

// A 204, a 404 from a path with no route, and a 500 all arrive as ordinary responses with status
// and body. None of them is a send_error.
TEST_F(HttpsClientTest, StatusesAreAnswersNotErrors) {
  server.set_routes({{"/none", {{"status", 204}}}, {"/err", {{"status", 500}, {"body", "oops"}}}});
  const auto none = fetch(client(), server.url("/none"));
  ASSERT_FALSE(none.send_error);
  EXPECT_EQ(none.status, 204u);
  EXPECT_EQ(none.body, "");
  const auto missing = fetch(client(), server.url("/missing"));
  ASSERT_FALSE(missing.send_error);
  EXPECT_EQ(missing.status, 404u);
  const auto failed = fetch(client(), server.url("/err"));
  ASSERT_FALSE(failed.send_error);
  EXPECT_EQ(failed.status, 500u);
  EXPECT_EQ(failed.body, "oops");
}

TEST_F(HttpsClientTest, DroppingAResponseEndsItsTransfer) {
  // The body is 32 << 20 = 33,554,432 bytes. Reading it all is not what this test measures.
  std::vector<std::uint8_t> big(32 << 20, 'x');
  server.set_routes({{"/big", server.file_route(big, "big.bin")}});
  const auto c = client();
  const auto start = std::chrono::steady_clock::now();
  // Only the status is read; the response object is destroyed at co_return without reading the
  // body. The 10 s bound checks that dropping the response does not wait for the rest of the 32
  // MiB.
  const unsigned status = testing::run_task([&]() -> asio::awaitable<unsigned> {
    auto response = co_await c.get(parse_url(server.url("/big")), {});
    co_return response.ok() ? response.value().status() : 0u;
  }());
  EXPECT_EQ(status, 200u);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
}

TEST(HttpsClient, RefusedConnectionIsASendError) {
  (void)testing::test_certificates();
  // A closed local port makes the connection fail before any response. The message must name the
  // request URL and contain "onnect", which matches both "Connect" and "connect".
  const auto got =
      fetch(client(), "https://127.0.0.1:" + std::to_string(testing::refused_port()) + "/m.json");
  ASSERT_TRUE(got.send_error);
  EXPECT_NE(got.send_error->message.find("request to https://127.0.0.1:"), std::string::npos);
  EXPECT_NE(got.send_error->message.find("onnect"), std::string::npos) << got.send_error->message;
}

// Both an untrusted certificate and a certificate for another host end as send errors. Each
// server's log stays empty, so no HTTP request was sent over the failed connection.
TEST(HttpsClient, CertificateAndHostNameAreVerified) {
  UpdateServer untrusted(testing::ServerCertificate::untrusted);
  untrusted.set_routes({{"*", {{"body", "x"}}}});
  const auto a = fetch(client(), untrusted.url("/m.json"));
  ASSERT_TRUE(a.send_error);
  EXPECT_NE(a.send_error->message.find("certificate"), std::string::npos) << a.send_error->message;
  EXPECT_TRUE(untrusted.requests().empty());

  UpdateServer wrong_host(testing::ServerCertificate::wrong_host);
  wrong_host.set_routes({{"*", {{"body", "x"}}}});
  const auto b = fetch(client(), wrong_host.url("/m.json"));
  ASSERT_TRUE(b.send_error);
  EXPECT_TRUE(wrong_host.requests().empty());
}

// The server waits 30 s before sending headers. With a 700 ms limit the request must fail as a
// "timed out" send error, long before the stall ends.
TEST_F(HttpsClientTest, TimeLimitBeforeTheHeadersIsASendError) {
  server.set_routes({{"/slow", {{"mode", "stall_before_headers"}, {"stall_seconds", 30}}}});
  const auto start = std::chrono::steady_clock::now();
  const auto got = fetch(client(with_time_limit(700ms)), server.url("/slow"));
  ASSERT_TRUE(got.send_error);
  EXPECT_NE(got.send_error->message.find("timed out"), std::string::npos)
      << got.send_error->message;
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
}

// Here the headers arrive and the stall happens in the body. So get succeeds with 200, the same
// limit then ends read_all, and the body error names the body read and says "timed out".
TEST_F(HttpsClientTest, TimeLimitWhileReadingTheBodyIsABodyError) {
  server.set_routes(
      {{"/slow",
        {{"mode", "stall_in_body"}, {"stall_seconds", 30}, {"body", std::string(1000, 'b')}}}});
  const auto got = fetch(client(with_time_limit(700ms)), server.url("/slow"));
  ASSERT_FALSE(got.send_error) << got.send_error->message;
  EXPECT_EQ(got.status, 200u);
  ASSERT_TRUE(got.body_error);
  EXPECT_NE(got.body_error->message.find("reading the response body of"), std::string::npos);
  EXPECT_NE(got.body_error->message.find("timed out"), std::string::npos)
      << got.body_error->message;
}

// All four routes send the same 4000-byte body: cut off mid-body, announced as 5000, announced as
// "+10", and chunked.
TEST_F(HttpsClientTest, BodyCutShortOrWronglyAnnounced) {
  const std::string body(4000, 'c');
  server.set_routes(
      {{"/cut", {{"mode", "close_mid_body"}, {"body", body}}},
       {"/longer", {{"mode", "content_length"}, {"content_length", "5000"}, {"body", body}}},
       {"/shorter", {{"mode", "content_length"}, {"content_length", "+10"}, {"body", body}}},
       {"/chunked", {{"mode", "chunked"}, {"body", body}}}});
  const auto cut = fetch(client(), server.url("/cut"));
  ASSERT_FALSE(cut.send_error);
  // A connection closed mid-body is a body error, not a send error.
  EXPECT_TRUE(cut.body_error);
  const auto longer = fetch(client(), server.url("/longer"));
  ASSERT_FALSE(longer.send_error);
  // Announcing 5000 bytes and sending 4000 is a body error.
  EXPECT_TRUE(longer.body_error);
  const auto shorter = fetch(client(), server.url("/shorter"));
  ASSERT_FALSE(shorter.send_error);
  EXPECT_FALSE(shorter.body_error);
  // "+10" is read as 10. Exactly 10 bytes are returned with no error, even though the server sends
  // more.
  EXPECT_EQ(shorter.body, body.substr(0, 10));
  EXPECT_EQ(announced_content_length(shorter.headers), 10u);
  const auto chunked = fetch(client(), server.url("/chunked"));
  ASSERT_FALSE(chunked.send_error);
  EXPECT_EQ(chunked.body, body);
  // A chunked answer has no announced length, yet its full 4000 bytes are read.
  EXPECT_EQ(announced_content_length(chunked.headers), std::nullopt);
}

// Returns options with only the body limit changed.
HttpsClientOptions with_body_limit(std::uint64_t limit) {
  HttpsClientOptions options;
  options.body_limit = limit;
  return options;
}

TEST_F(HttpsClientTest, BodyBoundEndsLongEndlessAndOverAnnouncedBodies) {
  const std::string body(4000, 'c');
  server.set_routes(
      {{"/fits", {{"body", body}}},
       {"/fits-chunked", {{"mode", "chunked"}, {"body", body}}},
       {"/long-chunked", {{"mode", "chunked"}, {"body", body + "d"}}},
       {"/endless", {{"mode", "endless"}}},
       {"/announced", {{"mode", "content_length"}, {"content_length", "4001"}, {"body", body}}},
       {"/missing-but-long", {{"status", 404}, {"body", body + body}}}});
  // With a 4000-byte limit, a body of exactly 4000 bytes fits, whether sent plainly or chunked.
  const auto c = client(with_body_limit(4000));
  for (const char* path : {"/fits", "/fits-chunked"}) {
    const auto got = fetch(c, server.url(path));
    ASSERT_FALSE(got.send_error) << path;
    EXPECT_FALSE(got.body_error) << path << ": " << got.body_error->message;
    EXPECT_EQ(got.body, body) << path;
  }
  struct Case {
    const char* path;
    std::string error_end;
  };
  // Three ways past the limit: 4001 chunked bytes, a body that never ends, and an announced length
  // of 4001. The announced case has its own message, naming both numbers.
  const Case cases[] = {
      {"/long-chunked", "failed: the response body is longer than 4000 bytes"},
      {"/endless", "failed: the response body is longer than 4000 bytes"},
      {"/announced", "failed: the response announces a body of 4001 bytes, more than 4000"},
  };
  for (const Case& bad : cases) {
    const auto got = fetch(c, server.url(bad.path));
    ASSERT_FALSE(got.send_error) << bad.path << ": " << got.send_error->message;
    EXPECT_EQ(got.status, 200u);
    ASSERT_TRUE(got.body_error) << bad.path;
    // Each body error starts with "reading the response body of" followed by the full request URL.
    EXPECT_TRUE(
        got.body_error->message.starts_with("reading the response body of " + server.url(bad.path)))
        << got.body_error->message;
    EXPECT_TRUE(got.body_error->message.ends_with(bad.error_end)) << got.body_error->message;
  }
  // The status of a long answer is still seen; only its body is refused.
  const auto missing = fetch(c, server.url("/missing-but-long"));
  ASSERT_FALSE(missing.send_error);
  EXPECT_EQ(missing.status, 404u);
  // The 404 route sends 8000 bytes, twice the limit.
  EXPECT_TRUE(missing.body_error);
}

// A Content-Length that is not a plain number ("12a4", "12 4", "0x10") is not taken as a length.
// The body is read until the connection ends.
TEST_F(HttpsClientTest, ContentLengthThatIsNoNumberReadsTheWholeBody) {
  std::string body;
  // The body is "0,1,...,4999,", which is 23,890 bytes: 20 + 270 + 3,600 + 20,000.
  for (int i = 0; i < 5000; ++i) body += std::to_string(i) + ",";
  server.set_routes(
      {{"/letter", {{"mode", "content_length"}, {"content_length", "12a4"}, {"body", body}}},
       {"/spaced", {{"mode", "content_length"}, {"content_length", "12 4"}, {"body", body}}},
       {"/hex", {{"mode", "content_length"}, {"content_length", "0x10"}, {"body", body}}}});
  for (const char* path : {"/letter", "/spaced", "/hex"}) {
    // The log is cleared for each path, so the count of two requests below is per path.
    server.clear_requests();
    // A 20 s limit leaves room for the second request and a read that lasts until the server
    // closes.
    const auto got = fetch(client(with_time_limit(20s)), server.url(path));
    ASSERT_FALSE(got.send_error) << path << ": " << got.send_error->message;
    EXPECT_EQ(got.status, 200u);
    ASSERT_FALSE(got.body_error) << path << ": " << got.body_error->message;
    EXPECT_EQ(got.body, body) << path;
    EXPECT_EQ(announced_content_length(got.headers), std::nullopt) << path;
    // Asked twice: the first answer's body is not read, as its end is unknown.
    EXPECT_EQ(server.requests().size(), 2u) << path;
  }
  // The bound holds for such a body too.
  const auto bounded = fetch(client(with_body_limit(100)), server.url("/letter"));
  ASSERT_FALSE(bounded.send_error);
  ASSERT_TRUE(bounded.body_error);
  EXPECT_TRUE(bounded.body_error->message.ends_with("longer than 100 bytes"))
      << bounded.body_error->message;
}

TEST_F(HttpsClientTest, RedirectsAreFollowedOnHttps) {
  server.set_routes(
      {{"/old", {{"status", 302}, {"headers", json::array({json::array({"Location", "/new"})})}}},
       {"/new", {{"body", "moved here"}}},
       {"/plain",
        {{"status", 301},
         {"headers",
          json::array({json::array(
              {"Location", "http://127.0.0.1:" + std::to_string(server.port()) + "/new"})})}}},
       {"/loop",
        {{"status", 302}, {"headers", json::array({json::array({"Location", "/loop"})})}}}});
  const auto moved = fetch(client(), server.url("/old"));
  ASSERT_FALSE(moved.send_error) << moved.send_error->message;
  EXPECT_EQ(moved.status, 200u);
  EXPECT_EQ(moved.body, "moved here");
  const auto downgraded = fetch(client(), server.url("/plain"));
  ASSERT_TRUE(downgraded.send_error);
  const auto loop = fetch(client(), server.url("/loop"));
  ASSERT_TRUE(loop.send_error);
  EXPECT_NE(loop.send_error->message.find("redirect"), std::string::npos)
      << loop.send_error->message;
}

TEST_F(HttpsClientTest, ProxyEnvironmentAndTheNoProxyFlag) {
  server.set_routes({{"*", {{"body", "through"}}}});
  testing::TunnelProxy proxy;
  const std::string proxy_url = "http://127.0.0.1:" + std::to_string(proxy.port());
  // The environment variable is read when these default-option clients are built or used. Both
  // fetches happen while it is set.
  setenv("https_proxy", proxy_url.c_str(), 1);
  const auto via_proxy = fetch(client(), server.url("/a"));
  HttpsClientOptions no_proxy;
  no_proxy.proxy_use = ProxyUse::none;
  const auto direct = fetch(client(no_proxy), server.url("/b"));
  // The variable is removed before any ASSERT, because a failing ASSERT returns from the test and
  // would otherwise leave it set for later tests.
  unsetenv("https_proxy");
  ASSERT_FALSE(via_proxy.send_error) << via_proxy.send_error->message;
  EXPECT_EQ(via_proxy.body, "through");
  ASSERT_FALSE(direct.send_error) << direct.send_error->message;
  const auto tunnels = proxy.requests();
  // Only the default client went through the tunnel. The ProxyUse::none client connected directly,
  // so the proxy logged a single CONNECT naming the server's host and port.
  ASSERT_EQ(tunnels.size(), 1u);
  EXPECT_EQ(tunnels[0]["connect"], "127.0.0.1:" + std::to_string(server.port()));

  // A configured proxy applies without the environment.
  HttpsClientOptions configured_proxy;
  // The environment variable is gone by now, so this second tunnel comes from the proxy set in the
  // options alone.
  configured_proxy.proxy = parse_url(proxy_url);
  const auto configured = fetch(client(configured_proxy), server.url("/c"));
  ASSERT_FALSE(configured.send_error) << configured.send_error->message;
  EXPECT_EQ(proxy.requests().size(), 2u);
}

// A proxy URL with an ftp scheme is refused when the client is built, not when a request is made.
TEST(HttpsClient, ProxyUrlMustHaveAProxyScheme) {
  HttpsClientOptions options;
  options.proxy = parse_url("ftp://proxy.test:21");
  auto built = HttpsClient::build(options);
  ASSERT_TRUE(built.has_error());
  EXPECT_NE(built.error().message.find("invalid proxy URL"), std::string::npos);
}

// parse_content_length accepts only ASCII digits, optionally after one '+'. Leading spaces,
// letters, '-', an empty value, '+' alone, "++1" and a trailing DEL byte give nullopt.
// 18446744073709551615 (UINT64_MAX) is accepted, but one more, and longer digit strings, give
// nullopt instead of wrapping.
TEST(ContentLength, AnnouncedTotals) {
  struct Case {
    std::string_view value;
    std::optional<std::uint64_t> total;
  };
  const Case cases[] = {
      {"1234", 1234},
      {"+1234", 1234},
      {"0", 0},
      {" 1234", std::nullopt},
      {"12a4", std::nullopt},
      {"", std::nullopt},
      {"+", std::nullopt},
      {"++1", std::nullopt},
      {"-1", std::nullopt},
      {"18446744073709551615", UINT64_MAX},
      {"18446744073709551616", std::nullopt},
      {"99999999999999999999999", std::nullopt},
      {"12\x7F", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(parse_content_length(c.value), c.total) << c.value;
  }
  // Two entries differ only in case. The value 5 of the one listed first is what
  // announced_content_length reports.
  HeaderMap headers{{"content-length", "5"}, {"Content-Length", "7"}};
  EXPECT_EQ(announced_content_length(headers), 5u);
  EXPECT_EQ(announced_content_length(HeaderMap{}), std::nullopt);
}

// canonical_reason returns the registered phrase for known codes. Codes without one, such as 299
// and 599, give nullopt rather than an empty text.
TEST(CanonicalReason, RegisteredPhrases) {
  EXPECT_EQ(canonical_reason(404), "Not Found");
  EXPECT_EQ(canonical_reason(200), "OK");
  EXPECT_EQ(canonical_reason(503), "Service Unavailable");
  EXPECT_EQ(canonical_reason(599), std::nullopt);
  EXPECT_EQ(canonical_reason(299), std::nullopt);
}

}  // namespace
}  // namespace corvelle::updater
