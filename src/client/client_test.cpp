// The client against a real loopback server: login with its retries and
// deadline, the headers of the requests after login, and the endpoints and
// bodies of the three operations.

#include "client/client.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <sstream>

#include "client/client_test_support.h"
#include "support/raw_server.h"
#include "support/test_server.h"

namespace vantrix::client {
namespace {

using namespace testing;
using test_support::CannedResponse;
using test_support::HttpResponse;
using test_support::RawMode;
using test_support::RawReply;
using test_support::RawServer;
using test_support::RecordedRequest;
using test_support::TestServer;

// A login answer the client accepts: status 200 with the given Authorization value as the token.
CannedResponse LoginAccepted(std::string token) {
  return CannedResponse(200).WithHeader("Authorization", std::move(token));
}

// The failure is recorded as a non-fatal expectation and nullptr is returned, so callers still
// need their own ASSERT before using the client.
std::unique_ptr<CalderwynClient> MustLogin(config::Config& conf) {
  auto client = CalderwynClient::New(conf);
  EXPECT_TRUE(client) << client.error().message;
  return client ? std::move(*client) : nullptr;
}

// The Cookie header is split on ';' and leading spaces are dropped. Returning a set makes the
// comparison ignore the order in which the cookies were sent.
std::set<std::string> CookiesOf(const RecordedRequest& request) {
  std::set<std::string> cookies;
  std::istringstream in(request.HeaderValue("Cookie").value_or(""));
  for (std::string cookie; std::getline(in, cookie, ';');) {
    cookie.erase(0, cookie.find_first_not_of(' '));
    if (!cookie.empty()) cookies.insert(cookie);
  }
  return cookies;
}

class ClientTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(server_.Start()); }

  // `base` is appended to the server URL, so relative login paths are resolved against it.
  std::unique_ptr<config::Config> Conf(std::string base = "") {
    ServerKeys keys;
    keys.url = server_.Url(base);
    return MakeConfig(keys);
  }

  TestServer server_;
  TestLog log_;
  Shortened pause_{RETRY_PAUSE, 20ms};  // the cadence is not what most tests check
};

// Each status is refused once, then accepted. The refusal sets a cookie, and the retry must send
// it back, which shows that the transport keeps cookies across attempts. There must be exactly one
// error line per refusal.
TEST_F(ClientTest, RefusedLoginsAreRetriedWithOneLineEachAndKeepTheirCookie) {
  struct Case {
    int status;
    const char* statusText;
  } cases[] = {{401, "401 Unauthorized"},
               {201, "201 Created"},
               {204, "204 No Content"},
               {503, "503 Service Unavailable"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    // Each case gets its own server and log, so requests and lines from earlier cases do not mix
    // in.
    TestServer server;
    ASSERT_TRUE(server.Start());
    TestLog log;
    server.Enqueue("/auth/login", CannedResponse(c.status).WithCookie("tries=1; Path=/"));
    server.Enqueue("/auth/login", LoginAccepted("tok-" + std::to_string(c.status)));
    ServerKeys keys;
    keys.url = server.Url();
    auto conf = MakeConfig(keys);

    auto client = MustLogin(*conf);
    ASSERT_TRUE(client);
    EXPECT_EQ(client->jwt(), "tok-" + std::to_string(c.status));
    auto requests = server.Requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].HeaderValue("Cookie"), std::nullopt);
    EXPECT_EQ(requests[1].HeaderValue("Cookie"), "tries=1");
    std::string loginUrl = server.Url("/auth/login");
    EXPECT_EQ(log.Messages("error"), std::vector<std::string>{util::Format(
                                         "Failed to login to %s - Status code: %d Status: %s",
                                         loginUrl, c.status, c.statusText)});
    EXPECT_EQ(log.Count("debug", "Login to " + loginUrl), 1u);
    EXPECT_EQ(log.Count("info", "Successfully logged in"), 1u);
  }
}

TEST(LoginRedactionTest, PasswordInTheServerUrlIsNeverLogged) {
  Shortened pause{RETRY_PAUSE, 20ms};
  TestServer server;
  ASSERT_TRUE(server.Start());
  TestLog log;
  server.Enqueue("/auth/login", CannedResponse(401));
  server.Enqueue("/auth/login", LoginAccepted("tok"));
  ServerKeys keys;
  std::string url = server.Url();
  keys.url = url.replace(url.find("://") + 3, 0, "agent:hunter2@");
  auto conf = MakeConfig(keys);
  ASSERT_TRUE(MustLogin(*conf));
  std::string redacted = server.Url().replace(server.Url().find("://") + 3, 0, "agent:xxxxx@");
  EXPECT_EQ(log.Count("info", "Server url " + redacted), 1u);
  EXPECT_EQ(log.Count("debug", "Login to " + redacted + "/auth/login"), 1u);
  EXPECT_EQ(log.Count("error", "Failed to login to " + redacted + "/auth/login"), 1u);
  // All three levels are checked for the raw password, not only the lines counted above.
  for (const char* level : {"error", "info", "debug"})
    for (const std::string& message : log.Messages(level))
      EXPECT_EQ(message.find("hunter2"), std::string::npos) << message;
}

TEST_F(ClientTest, RefusedLoginIsRetriedOneSecondAfterItsAnswerEnds) {
  // The real one-second pause is restored here because this test measures the cadence.
  Shortened realPause(RETRY_PAUSE, 1s);
  CannedResponse slowRefusal(401);
  slowRefusal.delay = 200ms;
  server_.Enqueue("/auth/login", slowRefusal);
  server_.Enqueue("/auth/login", slowRefusal);
  server_.Enqueue("/auth/login", LoginAccepted("tok"));
  auto conf = Conf();

  auto client = MustLogin(*conf);
  ASSERT_TRUE(client);
  auto requests = server_.Requests();
  ASSERT_EQ(requests.size(), 3u);
  for (size_t i = 1; i < requests.size(); ++i)
    EXPECT_GE(requests[i].arrival - requests[i - 1].arrival, 1200ms) << "attempt " << i;
  EXPECT_EQ(log_.Count("error", "Failed to login to "), 2u);
}

// Headers with an empty value are lost by the HTTP library server, so the
// raw server shows what the later request carries.
TEST(LoginTokenTest, TokenIsTheFirstAuthorizationValueInAnyLetterCase) {
  // This is the case where the login answer carries no Authorization header. The later request
  // then sends the field with an empty value, with or without a space, so either line is accepted.
  Shortened pause(RETRY_PAUSE, 20ms);
  struct Case {
    const char* name;
    test_support::HeaderList loginHeaders;
    std::vector<std::string> wantLines;  // any of these
  } cases[] = {
      {"lower-case name",
       {{"authorization", "Bearer lower.tok"}},
       {"Authorization: Bearer lower.tok\r\n"}},
      {"first of two",
       {{"Authorization", "first"}, {"Authorization", "second"}},
       {"Authorization: first\r\n"}},
      {"none", {}, {"Authorization: \r\n", "Authorization:\r\n"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RawServer server;
    ASSERT_TRUE(server.Start());
    server.Enqueue({HttpResponse(200, "OK", c.loginHeaders, "")});
    server.Enqueue({HttpResponse(200, "OK", {}, "")});
    ServerKeys keys;
    keys.url = server.Url();
    auto conf = MakeConfig(keys);
    auto client = MustLogin(*conf);
    ASSERT_TRUE(client);

    auto registered = client->RegisterHostWithContext(Context::Background(), {"h", "p", "ip"});
    ASSERT_TRUE(registered) << registered.error().message;
    auto requests = server.Requests();
    ASSERT_EQ(requests.size(), 2u);
    const std::string& bytes = requests[1].bytes;
    // The search includes the preceding CRLF so that the match must be a whole header line.
    EXPECT_TRUE(std::any_of(c.wantLines.begin(), c.wantLines.end(), [&](const std::string& line) {
      return bytes.find("\r\n" + line) != std::string::npos;
    })) << bytes;
    std::string lower = bytes;
    std::transform(lower.begin(), lower.end(), lower.begin(), ::tolower);
    // On a lower-cased copy, matching first and last positions mean exactly one Authorization
    // field, whatever its letter case.
    EXPECT_EQ(lower.find("\r\nauthorization:"), lower.rfind("\r\nauthorization:")) << "one field";
  }
}

// Resolution follows relative-reference rules. With base /base, "auth/login" replaces the last
// segment and gives /auth/login. With /base/x/, ".." climbs one level and "." is dropped, which
// gives /base/auth/login?next=1.
TEST_F(ClientTest, LoginUrlIsResolvedAgainstTheServerUrl) {
  struct Case {
    const char* base;
    const char* pathLogin;
    const char* wantTarget;
  } cases[] = {
      {"/base", "/auth/login", "/auth/login"},
      {"/base", "auth/login", "/auth/login"},
      {"/base/", "auth/login", "/base/auth/login"},
      {"/base/x/", "../auth/./login?next=1", "/base/auth/login?next=1"},
  };
  server_.SetHandler([](const RecordedRequest&) { return LoginAccepted("tok"); });
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.base) + " + " + c.pathLogin);
    size_t before = server_.Requests().size();
    auto conf = Conf(c.base);
    conf->Set("server", "path-login", c.pathLogin);
    auto client = MustLogin(*conf);
    ASSERT_TRUE(client);
    auto requests = server_.Requests();
    ASSERT_EQ(requests.size(), before + 1);
    EXPECT_EQ(requests.back().method, "POST");
    EXPECT_EQ(requests.back().target, c.wantTarget);
  }
}

// An absolute path-login sends only the login to another server. Later requests still go to the
// server URL and carry the token from the other one.
TEST_F(ClientTest, FullLoginUrlSendsTheLoginElsewhere) {
  TestServer loginServer;
  ASSERT_TRUE(loginServer.Start());
  loginServer.Enqueue(LoginAccepted("from-elsewhere"));
  server_.Enqueue("/api/register", CannedResponse(200));
  auto conf = Conf("/base");
  conf->Set("server", "path-login", loginServer.Url("/sso/login"));

  auto client = MustLogin(*conf);
  ASSERT_TRUE(client);
  ASSERT_TRUE(client->RegisterHostWithContext(Context::Background(), {"h", "p", "ip"}));
  auto logins = loginServer.Requests();
  ASSERT_EQ(logins.size(), 1u);
  EXPECT_EQ(logins[0].target, "/sso/login");
  auto requests = server_.Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].target, "/api/register");
  EXPECT_EQ(requests[0].HeaderValue("Authorization"), "from-elsewhere");
}

TEST_F(ClientTest, LoginPostsTheFormWithoutToken) {
  server_.Enqueue(LoginAccepted("tok"));
  auto conf = Conf();
  conf->Set("server", "username", "a b&c");
  conf->Set("server", "password", "p@ss w\xC3\xB6rd/~-_.");

  ASSERT_TRUE(MustLogin(*conf));
  auto requests = server_.Requests();
  ASSERT_EQ(requests.size(), 1u);
  const RecordedRequest& login = requests[0];
  EXPECT_EQ(login.method, "POST");
  // In the form, a space becomes '+' and '&', '@' and '/' become %26, %40 and %2F. The two UTF-8
  // bytes of ö become %C3%B6, while ~-_. stay as they are.
  const std::string body = "email=a+b%26c&password=p%40ss+w%C3%B6rd%2F~-_.";
  EXPECT_EQ(login.body, body);
  EXPECT_EQ(login.HeaderValue("Content-Type"), "application/x-www-form-urlencoded");
  EXPECT_EQ(login.HeaderValue("Content-Length"), std::to_string(body.size()));
  EXPECT_EQ(login.HeaderValue("Accept-Encoding"), "gzip");
  // The login is the one request without an Authorization field.
  EXPECT_EQ(login.HeaderCount("Authorization"), 0u);
}

TEST(LoginTransportTest, TransportErrorIsLoggedAndRetried) {
  Shortened pause(RETRY_PAUSE, 20ms);
  TestLog log;
  RawServer server;
  ASSERT_TRUE(server.Start());
  // An empty reply produces a transport error rather than a status, so the first attempt takes the
  // "Failed to make HTTP request" branch.
  server.Enqueue({"", RawMode::kAnswerAndClose});  // an empty reply
  server.Enqueue({HttpResponse(200, "OK", {{"Authorization", "tok"}}, "")});
  ServerKeys keys;
  keys.url = server.Url();
  auto conf = MakeConfig(keys);

  auto client = MustLogin(*conf);
  ASSERT_TRUE(client);
  EXPECT_EQ(client->jwt(), "tok");
  std::string prefix =
      util::Format("Failed to make HTTP request to login to %s, retrying... Reason: ",
                   server.Url("/auth/login"));
  auto lines = log.Messages("error", prefix);
  ASSERT_EQ(lines.size(), 1u);
  // The reason after the prefix must not be empty.
  EXPECT_GT(lines[0].size(), prefix.size()) << "the reason is given";
}

// With an empty url, the login URL is just /auth/login, and every attempt fails on transport. With
// 20ms pauses, the 300ms deadline leaves room for at least two attempts before the client gives
// up.
TEST(LoginDeadlineTest, EmptyServerUrlFailsEveryAttemptUntilTheDeadline) {
  Shortened pause(RETRY_PAUSE, 20ms);
  Shortened deadline(HTTP_OP_TIMEOUT, 300ms);
  TestLog log;
  auto conf = MakeConfig(ServerKeys{});  // url ""

  auto client = CalderwynClient::New(*conf);
  ASSERT_FALSE(client);
  EXPECT_EQ(client.error().message, "context deadline exceeded");
  EXPECT_EQ(log.Count("info", "Server url "), 1u);
  EXPECT_GE(log.Count("error",
                      "Failed to make HTTP request to login to /auth/login, retrying... Reason: "),
            2u);
  EXPECT_EQ(log.Count("error", "HTTP operation to login timed out!"), 1u);
  // The worker notices the stop only after the client has returned, so the test polls for its
  // line.
  EXPECT_TRUE(log.WaitFor("debug", "Interrupted while trying to login"));
}

// A bad server URL fails at parsing, and a bad path-login fails at resolution. Either way, no
// request is sent and no error line is written. Only the "Server url" line appears, showing the
// raw url.
TEST_F(ClientTest, UnparsableUrlsFailBeforeAnyRequest) {
  struct Case {
    const char* key;
    const char* value;
  } cases[] = {{"url", "http://[::1"}, {"path-login", "http://[x"}, {"path-login", "%zz"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.key) + " = " + c.value);
    TestLog log;
    auto conf = Conf();
    conf->Set("server", c.key, c.value);
    auto client = CalderwynClient::New(*conf);
    ASSERT_FALSE(client);
    EXPECT_FALSE(client.error().message.empty());
    EXPECT_EQ(log.Messages("info", "Server url "),
              std::vector<std::string>{"Server url " + conf->Get("server", "url")});
    EXPECT_EQ(log.Count("error", ""), 0u);
  }
  EXPECT_TRUE(server_.Requests().empty());
}

TEST_F(ClientTest, LaterRequestsCarryTokenCookiesAndExactBodies) {
  // The token's double space must reach later requests unchanged. A cookie without Path defaults
  // to the login's directory, /auth, so "scoped" goes to /auth/host but not to /ca/host.
  server_.Enqueue("/auth/login", LoginAccepted("Bearer  tok.en")
                                     .WithCookie("session=abc; Path=/")
                                     .WithCookie("scoped=1"));  // default path /auth
  server_.Enqueue("/auth/host", CannedResponse(200));
  server_.Enqueue("/ca/host", CannedResponse(200, R"({"signedCert":"c"})"));
  server_.Enqueue("/ca/host", CannedResponse(204));
  auto conf = Conf();
  conf->Set("server", "path-register", "/auth/host");
  auto client = MustLogin(*conf);
  ASSERT_TRUE(client);

  auto registered = client->RegisterHostWithContext(Context::Background(), {"h<1>", "pw\"", ""});
  ASSERT_TRUE(registered) << registered.error().message;
  EXPECT_EQ(registered->base.StatusCode, 200);
  EXPECT_EQ(registered->String(), "Status: 200");
  const std::string csr =
      "-----BEGIN CERTIFICATE REQUEST-----\nMIIB\n-----END CERTIFICATE REQUEST-----\n";
  auto signed_ = client->SignCertificateSigningRequest(Context::Background(), {csr});
  ASSERT_TRUE(signed_) << signed_.error().message;
  EXPECT_EQ(signed_->Certificate, "c");
  auto revoked = client->RevokeCertificate(Context::Background(), {"cn__alice__0"});
  ASSERT_TRUE(revoked) << revoked.error().message;
  EXPECT_EQ(revoked->base.StatusCode, 204);

  auto requests = server_.Requests();
  ASSERT_EQ(requests.size(), 4u);
  struct Want {
    const char* method;
    const char* target;
    std::string body;
    std::set<std::string> cookies;
  } wants[] = {
      {"POST",
       "/auth/host",
       R"({"host-id":"h\u003c1\u003e","password":"pw\"","private-ip":""})",
       {"session=abc", "scoped=1"}},
      {"POST",
       "/ca/host",
       R"({"csr":"-----BEGIN CERTIFICATE REQUEST-----\nMIIB\n-----END CERTIFICATE REQUEST-----\n"})",
       {"session=abc"}},
      {"DELETE", "/ca/host?certId=cn__alice__0", "", {"session=abc"}},
  };
  // Index i + 1 skips the login request at position 0.
  for (size_t i = 0; i < 3; ++i) {
    const RecordedRequest& r = requests[i + 1];
    const Want& want = wants[i];
    SCOPED_TRACE(want.target);
    EXPECT_EQ(r.method, want.method);
    EXPECT_EQ(r.target, want.target);
    EXPECT_EQ(r.body, want.body);
    EXPECT_EQ(r.HeaderValue("Content-Type"), "application/json");
    EXPECT_EQ(r.HeaderValue("User-Agent"), "vantrix");
    EXPECT_EQ(r.HeaderCount("Authorization"), 1u);
    EXPECT_EQ(r.HeaderValue("Authorization"), "Bearer  tok.en");
    EXPECT_EQ(r.HeaderValue("Accept-Encoding"), "gzip");
    EXPECT_EQ(CookiesOf(r), want.cookies);
    // The bodiless DELETE must have no Content-Length. No request may use chunked transfer.
    if (want.body.empty()) {
      EXPECT_EQ(r.HeaderCount("Content-Length"), 0u);
    } else {
      EXPECT_EQ(r.HeaderValue("Content-Length"), std::to_string(want.body.size()));
    }
    EXPECT_EQ(r.HeaderCount("Transfer-Encoding"), 0u);
  }
}

TEST_F(ClientTest, RevocationAddsCertIdToTheQuery) {
  struct Case {
    const char* pathCaHost;
    const char* identifier;
    const char* wantTarget;
  } cases[] = {
      {"/ca/host", "cn__alice__0", "/ca/host?certId=cn__alice__0"},
      {"/ca/host?x=1", "cn__alice__0", "/ca/host?certId=cn__alice__0&x=1"},
      {"/ca/host?certId=old", "cn__alice__0", "/ca/host?certId=old&certId=cn__alice__0"},
      {"/ca/host?z=1&&a=2&z=0", "id", "/ca/host?a=2&certId=id&z=1&z=0"},
      {"/ca/host?flag&v=a+b%2f", "id", "/ca/host?certId=id&flag=&v=a+b%2F"},
      {"/ca/host", "my cn&co__bob__3", "/ca/host?certId=my+cn%26co__bob__3"},
      {"/ca/host", "caf\xC3\xA9/x=1", "/ca/host?certId=caf%C3%A9%2Fx%3D1"},
  };
  server_.SetHandler([](const RecordedRequest& r) {
    return r.path == "/auth/login" ? LoginAccepted("tok") : CannedResponse(200);
  });
  auto conf = Conf();
  auto client = MustLogin(*conf);
  ASSERT_TRUE(client);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pathCaHost);
    // Since the client reads the path again at every call, one client serves all cases.
    conf->Set("server", "path-ca-host", c.pathCaHost);  // read again at every call
    auto revoked = client->RevokeCertificate(Context::Background(), {c.identifier});
    ASSERT_TRUE(revoked) << revoked.error().message;
    auto requests = server_.Requests();
    EXPECT_EQ(requests.back().method, "DELETE");
    EXPECT_EQ(requests.back().target, c.wantTarget);
  }
}

TEST_F(ClientTest, UnparsablePathOrQueryFailsAtOnceWithItsLine) {
  using Call = std::function<Result<void>(CalderwynClient&)>;
  Call revoke = [](CalderwynClient& c) -> Result<void> {
    VX_TRY(c.RevokeCertificate(Context::Background(), {"id"}));
    return {};
  };
  Call sign = [](CalderwynClient& c) -> Result<void> {
    VX_TRY(c.SignCertificateSigningRequest(Context::Background(), {"csr"}));
    return {};
  };
  Call reg = [](CalderwynClient& c) -> Result<void> {
    VX_TRY(c.RegisterHostWithContext(Context::Background(), {"h", "p", "i"}));
    return {};
  };
  // A query containing ';' is rejected, and the error line names the full resolved URL.
  const std::string badQuery = server_.Url("/ca/host?a=1;b=2");
  struct Case {
    const char* key;
    const char* value;
    Call call;
    std::string wantLine;
  } cases[] = {
      {"path-register", "http://[bad", reg, "Could not parse Registration path"},
      {"path-ca-host", "http://[bad", sign, "Could not parse CSR signing path"},
      {"path-ca-host", "http://[bad", revoke, "Could not parse Certificate Revocation path"},
      {"path-ca-host", "/ca/host?a=1;b=2", revoke, "Could not parse URL query " + badQuery},
  };
  server_.SetHandler([](const RecordedRequest&) { return LoginAccepted("tok"); });
  auto conf = Conf();
  auto client = MustLogin(*conf);
  ASSERT_TRUE(client);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.wantLine);
    TestLog log;
    conf->Set("server", c.key, c.value);
    auto result = c.call(*client);
    ASSERT_FALSE(result);
    EXPECT_FALSE(result.error().message.empty());
    EXPECT_EQ(log.Messages("error"), std::vector<std::string>{c.wantLine});
    // The key is restored so that its bad value cannot make a later case fail for the wrong
    // reason.
    conf->Set("server", c.key, "/ok");
  }
  // No failing call reaches the server, so only the login request is recorded.
  EXPECT_EQ(server_.Requests().size(), 1u) << "only the login";
}

}  // namespace
}  // namespace vantrix::client
