// The libcurl transport against loopback servers: redirects with their
// method, body and credential rules, gzip, TLS verification, the exchange
// limit, and the plain HTTP/1.1 it speaks.

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>

#include "client/client_test_support.h"
#include "client/curl_transport.h"
#include "support/raw_server.h"
#include "support/temp_dir.h"
#include "support/test_pki.h"
#include "support/test_server.h"

namespace vantrix::client {
namespace {

using namespace testing;
using test_support::BodyEncoding;
using test_support::CannedResponse;
using test_support::HttpResponse;
using test_support::RawMode;
using test_support::RawServer;
using test_support::RecordedRequest;
using test_support::TestServer;

// Sets (or unsets, with nullopt) an environment variable until destroyed.
class ScopedEnv {
 public:
  // Saves the old value before changing it, so the destructor can restore it, or unset the
  // variable if it had none. The last argument of setenv, 1, overwrites an existing value.
  ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
    // The pointer from getenv can be invalidated by the setenv below, so its text is copied into
    // saved_ first.
    if (const char* old = std::getenv(name)) saved_ = old;
    if (value)
      setenv(name, value->c_str(), 1);
    else
      unsetenv(name);
  }
  ~ScopedEnv() {
    if (saved_)
      setenv(name_, saved_->c_str(), 1);
    else
      unsetenv(name_);
  }

 private:
  // name_ keeps the caller's pointer, so the name must outlive this object. Every use here passes
  // a string literal.
  const char* name_;
  std::optional<std::string> saved_;
};

// Headers are added through SetHeader, so each name appears once. The redirect tests check which
// of these reach the next hop.
Request MakeRequest(std::string method, std::string url, std::optional<std::string> body) {
  Request request{std::move(method), std::move(url), {}, std::move(body)};
  request.SetHeader("Content-Type", "application/json");
  request.SetHeader("User-Agent", "vantrix");
  request.SetHeader("Authorization", "tok");
  request.SetHeader("X-Trace", "7");
  return request;
}

TEST(RedirectTest, MethodAndBodyFollowTheStatus) {
  struct Case {
    int status;
    const char* method;
    std::optional<std::string> body;
    const char* wantMethod;
    std::string wantBody;
  } cases[] = {
      {301, "POST", "{\"a\":1}", "GET", ""},
      {302, "POST", "{\"a\":1}", "GET", ""},
      {303, "DELETE", std::nullopt, "GET", ""},
      {302, "GET", std::nullopt, "GET", ""},
      {307, "POST", "{\"a\":1}", "POST", "{\"a\":1}"},
      {308, "POST", "{\"b\":2}", "POST", "{\"b\":2}"},
      {307, "DELETE", std::nullopt, "DELETE", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.status) + " " + c.method);
    TestServer server;
    ASSERT_TRUE(server.Start());
    // The Location carries a query and a fragment. The next request's target must keep ?q=1 and
    // drop #frag, which is never sent on the wire.
    server.Enqueue("/start", CannedResponse::Redirect(c.status, "/next?q=1#frag"));
    server.Enqueue("/next", CannedResponse(200, "done"));
    auto transport = NewCurlTransport().value();

    auto response = transport->Do(MakeRequest(c.method, server.Url("/start"), c.body));
    ASSERT_TRUE(response) << response.error().message;
    EXPECT_EQ(response->status, 200);
    EXPECT_EQ(response->body, "done");
    auto requests = server.Requests();
    ASSERT_EQ(requests.size(), 2u);
    const RecordedRequest& next = requests[1];
    EXPECT_EQ(next.method, c.wantMethod);
    EXPECT_EQ(next.target, "/next?q=1");
    EXPECT_EQ(next.body, c.wantBody);
    // When the body is dropped, no Content-Length header may be sent at all, not even
    // Content-Length: 0.
    if (c.wantBody.empty()) {
      EXPECT_EQ(next.HeaderCount("Content-Length"), 0u);
    } else {
      EXPECT_EQ(next.HeaderValue("Content-Length"), std::to_string(c.wantBody.size()));
    }
    EXPECT_EQ(next.HeaderCount("Authorization"), 1u);
    EXPECT_EQ(next.HeaderValue("Authorization"), "tok");
    EXPECT_EQ(next.HeaderValue("X-Trace"), "7");
    EXPECT_EQ(next.HeaderValue("User-Agent"), "vantrix");
    EXPECT_EQ(next.HeaderValue("Referer"), server.Url("/start"));
  }
}

TEST(RedirectTest, RedirectWithoutLocationIsTheResponse) {
  TestServer server;
  ASSERT_TRUE(server.Start());
  server.Enqueue(CannedResponse(307, "no location"));
  auto response = NewCurlTransport().value()->Do(MakeRequest("POST", server.Url("/start"), "{}"));
  ASSERT_TRUE(response) << response.error().message;
  EXPECT_EQ(response->status, 307);
  EXPECT_EQ(response->body, "no location");
  // Exactly one request reached the server, because a 307 without a Location is returned as the
  // final response.
  EXPECT_EQ(server.Requests().size(), 1u);
}

// "localhost" and "127.0.0.1" are two hosts on the same server; names under
// "localhost" reach it, too.
TEST(RedirectTest, AuthorizationGoesOnlyToTheSameHostAndPortOrASubdomain) {
  TestServer server, otherPort;
  ASSERT_TRUE(server.Start());
  ASSERT_TRUE(otherPort.Start());
  server.SetFallback(CannedResponse(200));
  otherPort.SetFallback(CannedResponse(200));
  struct Case {
    std::string from;
    std::string to;
    TestServer* target;
    bool wantAuthorization;
  } cases[] = {
      {server.Url("/start"), server.Url("/next"), &server, true},
      {server.Url("/start"), server.Url("/next", "localhost"), &server, false},
      {server.Url("/start"), otherPort.Url("/next"), &otherPort, false},
      {server.Url("/start", "localhost"), server.Url("/next", "api.localhost"), &server, true},
      {server.Url("/start", "api.localhost"), server.Url("/next", "localhost"), &server, false},
      {server.Url("/start", "localhost"), otherPort.Url("/next", "api.localhost"), &otherPort,
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.from + " -> " + c.to);
    server.Enqueue("/start", CannedResponse::Redirect(307, c.to));
    // Counting the requests first lets one server instance serve every case. When the target is
    // that same server it also recorded the /start request, so it gains 2 requests instead of 1.
    size_t before = c.target->Requests().size();
    auto response = NewCurlTransport().value()->Do(MakeRequest("POST", c.from, "{}"));
    ASSERT_TRUE(response) << response.error().message;
    EXPECT_EQ(response->status, 200);
    auto requests = c.target->Requests();
    ASSERT_EQ(requests.size(), before + (c.target == &server ? 2 : 1));
    const RecordedRequest& next = requests.back();
    EXPECT_EQ(next.path, "/next");
    // With 307 the POST body follows in every case, whether or not Authorization was dropped.
    EXPECT_EQ(next.body, "{}");
    EXPECT_EQ(next.HeaderCount("Authorization"), c.wantAuthorization ? 1u : 0u);
    EXPECT_EQ(next.HeaderValue("X-Trace"), "7");
    EXPECT_EQ(next.HeaderValue("Referer"), c.from);
  }
}

// Once a chain has left the token's host, the token does not come back,
// not even at a subdomain of the host it went to.
TEST(RedirectTest, AuthorizationDroppedOnceStaysDropped) {
  TestServer server;
  ASSERT_TRUE(server.Start());
  server.Enqueue("/a", CannedResponse::Redirect(302, server.Url("/b", "localhost")));
  server.Enqueue("/b", CannedResponse::Redirect(302, server.Url("/c", "api.localhost")));
  server.Enqueue("/c", CannedResponse::Redirect(302, server.Url("/d", "127.0.0.1")));
  server.Enqueue("/d", CannedResponse(200));
  auto response =
      NewCurlTransport().value()->Do(MakeRequest("GET", server.Url("/a"), std::nullopt));
  ASSERT_TRUE(response) << response.error().message;
  auto requests = server.Requests();
  ASSERT_EQ(requests.size(), 4u);
  EXPECT_EQ(requests[0].HeaderCount("Authorization"), 1u);
  for (size_t i = 1; i < 4; ++i)
    EXPECT_EQ(requests[i].HeaderCount("Authorization"), 0u) << requests[i].path;
}

TEST(RedirectTest, LongChainIsFollowedWithItsCookies) {
  TestServer server;
  ASSERT_TRUE(server.Start());
  // 40 hops alternate 307 on even hops and 302 on odd ones, and each hop sets a cookie. The chain
  // must be followed to the end with the cookies carried along.
  constexpr int kHops = 40;
  server.SetHandler([](const RecordedRequest& r) {
    // The hop number is parsed from the text after /hop/. For example, /hop/12 gives 12, and its
    // Location is /hop/13.
    int hop = std::stoi(r.path.substr(std::string("/hop/").size()));
    if (hop == kHops) return CannedResponse(200, "end");
    return CannedResponse::Redirect(hop % 2 ? 302 : 307, "/hop/" + std::to_string(hop + 1))
        .WithCookie("hop" + std::to_string(hop) + "=1; Path=/");
  });
  auto response = NewCurlTransport().value()->Do(MakeRequest("POST", server.Url("/hop/0"), "{}"));
  ASSERT_TRUE(response) << response.error().message;
  EXPECT_EQ(response->body, "end");
  auto requests = server.Requests();
  ASSERT_EQ(requests.size(), kHops + 1u);
  // The second request carries exactly the cookie set by hop 0. The last request must include
  // hop39=1, set by the response just before it.
  EXPECT_EQ(requests[1].HeaderValue("Cookie"), "hop0=1");
  EXPECT_NE(requests.back().HeaderValue("Cookie").value_or("").find("hop39=1"), std::string::npos);
}

TEST(GzipTest, GzipBodyIsDecodedAndAFalseOneIsABodyError) {
  TestServer server;
  ASSERT_TRUE(server.Start());
  CannedResponse zipped(200, "compressed text");
  zipped.encoding = BodyEncoding::kGzip;
  server.Enqueue(zipped);
  auto transport = NewCurlTransport().value();
  auto response = transport->Do(MakeRequest("GET", server.Url("/z"), std::nullopt));
  ASSERT_TRUE(response) << response.error().message;
  EXPECT_EQ(response->body, "compressed text");
  EXPECT_FALSE(response->bodyError);
  // The transport asks for gzip with exactly Accept-Encoding: gzip and inflates the body itself.
  EXPECT_EQ(server.Requests().at(0).HeaderValue("Accept-Encoding"), "gzip");

  RawServer raw;
  ASSERT_TRUE(raw.Start());
  // RawServer sends these bytes as given, so the Content-Encoding claim can be false. The result
  // must be a 200 with bodyError set, not a failed call.
  raw.Enqueue({HttpResponse(200, "OK", {{"Content-Encoding", "gzip"}}, "not gzip at all")});
  auto broken = transport->Do(MakeRequest("GET", raw.Url("/z"), std::nullopt));
  ASSERT_TRUE(broken) << broken.error().message;
  EXPECT_EQ(broken->status, 200);
  ASSERT_TRUE(broken->bodyError);
  EXPECT_FALSE(broken->bodyError->message.empty());
}

TEST(TlsTest, OnlyATrustedValidCertificateForTheHostIsAccepted) {
  auto dir = test_support::TempDir::Create();
  ASSERT_TRUE(dir);
  auto pki = test_support::CreateTestPki(dir->path());
  ASSERT_TRUE(pki) << pki.error().message;
  struct Case {
    const char* name;
    test_support::CertFiles serverCert;
    std::optional<std::string> trusted;
    bool accepted;
  } cases[] = {
      {"valid", pki->server, pki->ca.cert, true},
      {"wrong host name", pki->wrong_name, pki->ca.cert, false},
      {"expired", pki->expired, pki->ca.cert, false},
      {"untrusted CA", pki->untrusted, pki->ca.cert, false},
      {"test CA not trusted", pki->server, pki->other_ca.cert, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // SSL_CERT_FILE names the single trusted bundle, and SSL_CERT_DIR is unset so no certificate
    // directory adds trust. Both are restored after each case.
    ScopedEnv trust("SSL_CERT_FILE", c.trusted);
    ScopedEnv noDir("SSL_CERT_DIR", std::nullopt);
    TestServer server(c.serverCert);
    ASSERT_TRUE(server.Start());
    server.SetFallback(CannedResponse(200, "secret"));
    auto response = NewCurlTransport().value()->Do(MakeRequest("POST", server.Url("/tls"), "{}"));
    EXPECT_EQ(response.has_value(), c.accepted) << (response ? "" : response.error().message);
    if (response) {
      EXPECT_EQ(response->body, "secret");
      EXPECT_EQ(server.Requests().size(), 1u);
    } else {
      // A rejected certificate fails the handshake, so the server never records a request and the
      // body is never sent.
      EXPECT_TRUE(server.Requests().empty());
    }
  }
}

TEST(WireTest, SpeaksPlainHttp11DirectlyAndKeepsTheConnection) {
  // Proxy variables are set, yet the transport must reach the server directly and send no Proxy-
  // header.
  ScopedEnv proxy("http_proxy", "http://127.0.0.1:9");
  ScopedEnv allProxy("ALL_PROXY", "http://127.0.0.1:9");
  RawServer server;
  ASSERT_TRUE(server.Start());
  server.SetFallback({HttpResponse(200, "OK", {}, "fine")});
  auto transport = NewCurlTransport().value();
  // Two requests on one transport must share one connection, which ConnectionCount checks below.
  for (int i = 0; i < 2; ++i) {
    auto response = transport->Do(MakeRequest("POST", server.Url("/x"), "{}"));
    ASSERT_TRUE(response) << response.error().message;
    EXPECT_EQ(response->statusText, "200 OK");
  }
  auto requests = server.Requests();
  ASSERT_EQ(requests.size(), 2u);
  const std::string& bytes = requests[0].bytes;
  EXPECT_TRUE(bytes.starts_with("POST /x HTTP/1.1\r\n")) << bytes;
  // None of these may appear: no HTTP/2 upgrade, no Expect: 100-continue, no default Accept, no
  // proxy headers and no chunked body.
  for (const char* absent : {"\r\nUpgrade:", "\r\nHTTP2-Settings:", "\r\nExpect:", "\r\nAccept:",
                             "\r\nProxy-", "\r\nTransfer-Encoding:"})
    EXPECT_EQ(bytes.find(absent), std::string::npos) << absent;
  // The two-byte body {} is sent with a fixed Content-Length and follows the header block
  // directly.
  EXPECT_NE(bytes.find("\r\nContent-Length: 2\r\n"), std::string::npos);
  EXPECT_TRUE(bytes.ends_with("\r\n\r\n{}"));
  EXPECT_EQ(server.ConnectionCount(), 1u);
}

TEST(WireTest, ExchangeLimitCoversConnectingToTheEndOfTheBody) {
  // HTTP_EXCHANGE_TIMEOUT is shortened to 400 ms here. It bounds the whole exchange, body
  // included, not just the wait for the headers.
  Shortened limit(HTTP_EXCHANGE_TIMEOUT, 400ms);
  RawServer server;
  ASSERT_TRUE(server.Start());
  // The head arrives at once, the body a few bytes every 50 ms.
  std::string slow = HttpResponse(200, "OK", {}, std::string(2000, 'x'));
  // 2000 bytes at 64 bytes per 50 ms take about 1.6 s, well past 400 ms. So the body is cut off
  // after the head has already arrived.
  server.Enqueue({slow, RawMode::kAnswerSlowly, 50ms, 64});
  // The second request gets no answer at all, so the whole call fails instead of returning a
  // response with bodyError.
  server.Enqueue({"", RawMode::kNeverAnswer});
  auto transport = NewCurlTransport().value();

  auto cut = transport->Do(MakeRequest("GET", server.Url("/slow"), std::nullopt));
  ASSERT_TRUE(cut) << cut.error().message;
  EXPECT_EQ(cut->status, 200);
  ASSERT_TRUE(cut->bodyError);
  EXPECT_LT(cut->body.size(), 2000u);

  auto silent = transport->Do(MakeRequest("GET", server.Url("/silent"), std::nullopt));
  ASSERT_FALSE(silent);
  EXPECT_FALSE(silent.error().message.empty());
}

}  // namespace
}  // namespace vantrix::client
