/*
 * Tests TestServer through libcurl. It checks what is recorded about a request and how header
 * lookup matches names. It checks the order in which answers are chosen: per-path queue, shared
 * queue, fallback, and a handler set over all of them. It also covers gzip bodies, redirects that
 * carry cookies, delayed answers that Stop cuts short, and TLS verification against certificates
 * from a test PKI.
 */
#include <gtest/gtest.h>

#include <thread>

#include "support/curl_fetch.h"
#include "support/gzip.h"
#include "support/temp_dir.h"
#include "support/test_pki.h"
#include "support/test_server.h"

namespace vantrix::test_support {
namespace {

using std::chrono::milliseconds;

class TestServerTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(server.Start()); }
  TestServer server;
};

TEST_F(TestServerTest, RecordsTheRequestAndSendsTheScriptedAnswer) {
  server.Enqueue(CannedResponse(201, "{\"ok\":true}",
                                {{"X-Answer", "42"}, {"Content-Type", "application/json"}}));
  FetchOptions post;
  post.method = "POST";
  post.body = "{\"a\":1}";
  post.headers = {"Content-Type: application/json", "x-lower: Mixed Value"};
  // The target keeps the query exactly as sent, including %20, while path has the query removed.
  auto got = Fetch(server.Url("/a/b?x=1&y=%20"), post);
  ASSERT_EQ(got.code, CURLE_OK) << got.error;
  EXPECT_EQ(got.status, 201);
  EXPECT_EQ(got.body, "{\"ok\":true}");
  EXPECT_NE(got.headers.find("X-Answer: 42\r\n"), std::string::npos);
  // Accept-Encoding: gzip must not make the library compress a JSON body.
  EXPECT_EQ(got.headers.find("Content-Encoding"), std::string::npos);

  auto requests = server.Requests();
  ASSERT_EQ(requests.size(), 1u);
  const RecordedRequest& r = requests[0];
  EXPECT_EQ(r.method, "POST");
  EXPECT_EQ(r.target, "/a/b?x=1&y=%20");
  EXPECT_EQ(r.path, "/a/b");
  EXPECT_EQ(r.body, "{\"a\":1}");
  // Header names match regardless of case in both directions: "X-LOWER" finds "x-lower".
  EXPECT_EQ(r.HeaderValue("X-LOWER"), "Mixed Value");
  // This value comes from Fetch's default decode_gzip.
  EXPECT_EQ(r.HeaderValue("accept-encoding"), "gzip");
  EXPECT_EQ(r.HeaderCount("Content-Type"), 1u);
  // Only sent fields count as headers: a CGI-style variable or an unsent field must not show up.
  EXPECT_FALSE(r.HeaderValue("REMOTE_ADDR"));
  EXPECT_FALSE(r.HeaderValue("Authorization"));
}

TEST_F(TestServerTest, AnswersFromPathQueueThenSharedQueueThenFallback) {
  server.Enqueue(CannedResponse(503, "busy"));
  server.Enqueue("/login", CannedResponse(200));
  server.SetFallback(CannedResponse(404));
  struct {
    const char* path;
    long status;
    std::string body;
  } cases[] = {{"/login", 200, ""}, {"/login", 503, "busy"}, {"/login", 404, ""}, {"/x", 404, ""}};
  // One handle serves every case. Fetch resets it to GET each time.
  CURL* curl = curl_easy_init();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto got = Fetch(curl, server.Url(c.path));
    EXPECT_EQ(got.status, c.status);
    EXPECT_EQ(got.body, c.body);
  }
  curl_easy_cleanup(curl);

  // Once a handler is set it answers, even though a 500 was just queued, and echoes the target as
  // the body.
  server.SetHandler([](const RecordedRequest& r) { return CannedResponse(202, r.target); });
  server.Enqueue(CannedResponse(500));
  auto got = Fetch(server.Url("/h?q"));
  EXPECT_EQ(got.status, 202);
  EXPECT_EQ(got.body, "/h?q");
}

TEST_F(TestServerTest, SendsGzipBodiesUntouched) {
  const std::string json = "{\"signedCert\":\"" + std::string(500, 'A') + "\"}";
  CannedResponse gz(200, json, {{"Content-Type", "application/json"}});
  gz.encoding = BodyEncoding::kGzip;
  server.Enqueue(gz);
  // Enqueued twice, because each of the two fetches takes one copy.
  server.Enqueue(gz);
  auto decoded = Fetch(server.Url("/sign"));
  ASSERT_EQ(decoded.code, CURLE_OK) << decoded.error;
  EXPECT_EQ(decoded.body, json);

  FetchOptions raw;
  raw.decode_gzip = false;
  auto encoded = Fetch(server.Url("/sign"), raw);
  // The undecoded body must equal GzipCompress(json) byte for byte, showing the encoded bytes
  // reach the client unaltered.
  EXPECT_EQ(encoded.body, GzipCompress(json));
  EXPECT_NE(encoded.headers.find("Content-Encoding: gzip\r\n"), std::string::npos);
}

TEST_F(TestServerTest, RedirectsAndCookiesReachTheClient) {
  // The cookie is set on the redirect itself. Fetch's cookie store, enabled by follow, must send
  // back only "sid=abc", without attributes.
  server.Enqueue("/start", CannedResponse::Redirect(302, "/next").WithCookie("sid=abc; Path=/"));
  server.Enqueue("/next", CannedResponse(200, "landed"));
  FetchOptions follow;
  follow.follow = true;
  auto got = Fetch(server.Url("/start"), follow);
  ASSERT_EQ(got.code, CURLE_OK) << got.error;
  EXPECT_EQ(got.body, "landed");
  auto requests = server.Requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[1].path, "/next");
  EXPECT_EQ(requests[1].HeaderValue("Cookie"), "sid=abc");
}

TEST_F(TestServerTest, DelaysTheAnswerAndStopEndsTheDelay) {
  CannedResponse slow(200, "late");
  slow.delay = milliseconds(150);
  server.Enqueue(slow);
  auto start = std::chrono::steady_clock::now();
  auto got = Fetch(server.Url("/slow"));
  // A lower bound only: the server never answers before its delay.
  EXPECT_GE(std::chrono::steady_clock::now() - start, milliseconds(150));
  EXPECT_EQ(got.body, "late");

  slow.delay = std::chrono::minutes(10);
  server.Enqueue(slow);
  FetchResult stopped;
  // The fetch runs on its own thread because it blocks for as long as the delay lasts. Fetch's 10
  // s limit would end it as CURLE_OPERATION_TIMEDOUT if Stop did not cut the delay.
  std::thread client([&] { stopped = Fetch(server.Url("/slow")); });
  // Two requests means the earlier /slow plus this one, so Stop comes while the delay is running
  // and not before the request has arrived.
  ASSERT_TRUE(server.WaitForRequests(2, std::chrono::seconds(10)));
  server.Stop();  // must not wait out the ten minutes
  client.join();
  // A server that stops mid-answer may cut the body; the client must not hang.
  EXPECT_NE(stopped.code, CURLE_OPERATION_TIMEDOUT) << stopped.error;
}

class HttpsServerTest : public ::testing::Test {
 protected:
  // The PKI is built once per suite inside a temporary directory and deleted in reverse order of
  // creation.
  static void SetUpTestSuite() {
    dir_ = new TempDir(TempDir::Create().value());
    pki_ = new TestPki(CreateTestPki(dir_->path()).value());
  }
  static void TearDownTestSuite() {
    delete pki_;
    delete dir_;
  }
  static TempDir* dir_;
  static TestPki* pki_;
};
TempDir* HttpsServerTest::dir_ = nullptr;
TestPki* HttpsServerTest::pki_ = nullptr;

TEST_F(HttpsServerTest, ClientTrustsOnlyTheRightCertificate) {
  struct Case {
    const char* name;
    // A pointer to member that picks which of the PKI's CertFiles the server presents.
    CertFiles TestPki::*cert;
    const char* host;
    const char* error;  // part of libcurl's error text; null when the fetch succeeds
  } cases[] = {
      {"ip", &TestPki::server, "127.0.0.1", nullptr},
      {"dns", &TestPki::server, "localhost", nullptr},
      {"wrong name", &TestPki::wrong_name, "127.0.0.1", "subject name"},
      {"expired", &TestPki::expired, "127.0.0.1", "expired"},
      {"untrusted", &TestPki::untrusted, "127.0.0.1", "local issuer"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh server for each case, since the certificate is fixed when the server is constructed.
    TestServer server(pki_->*c.cert);
    ASSERT_TRUE(server.Start());
    server.SetFallback(CannedResponse(200, "secure"));
    FetchOptions options;
    // Every case trusts only the test CA. The "untrusted" case therefore fails with "local
    // issuer".
    options.ca_file = pki_->ca.cert;
    auto got = Fetch(server.Url("/", c.host), options);
    if (!c.error) {
      EXPECT_EQ(got.code, CURLE_OK) << got.error;
      EXPECT_EQ(got.body, "secure");
      EXPECT_EQ(server.Requests().size(), 1u);
    } else {
      EXPECT_EQ(got.code, CURLE_PEER_FAILED_VERIFICATION);
      EXPECT_NE(got.error.find(c.error), std::string::npos) << got.error;
      // A failed handshake must leave no recorded request.
      EXPECT_TRUE(server.Requests().empty());
    }
  }
}

}  // namespace
}  // namespace vantrix::test_support
