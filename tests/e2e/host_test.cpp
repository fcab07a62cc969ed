// vantrix host against a real HTTPS server on loopback that trusts nothing
// but a CA made for the test.

#include <gtest/gtest.h>

#include "e2e/vantrix_run.h"
#include "support/test_pki.h"
#include "support/test_server.h"

namespace vantrix::e2e {
namespace {

using test_support::CannedResponse;

// Each test gets its own work directory, with a test PKI written into it and an HTTPS server
// started with that PKI's server certificate. SetUp's ASSERTs stop the test if any of these steps
// fails.
class HostCommand : public testing::Test {
 protected:
  void SetUp() override {
    auto pki = test_support::CreateTestPki(dir.path());
    ASSERT_TRUE(pki) << pki.error().message;
    pki_ = *pki;
    server = std::make_unique<test_support::TestServer>(pki_.server);
    ASSERT_TRUE(server->Start());
  }

  // The password value tests that " #" starts a comment, so only "p&w" reaches the login body. The
  // relative login path resolves against the url's /base to /auth/login, and the registration path
  // keeps its query.
  void writeConfig(const std::string& agentKeys) {
    dir.WriteConfig("[agent]\ncsr-log-file = vantrix.log\nlogging-level = debug\n" + agentKeys +
                    "\n[server]\nurl = " + server->Url() +
                    "/base\nusername = admin@site\npassword = p&w #not a comment? it is\n"
                    "path-login = auth/login\npath-register = /agent/register?site=a\n");
  }

  // The extra words after host are accepted and ignored. SSL_CERT_FILE makes the binary trust only
  // the test CA.
  Outcome run() {
    return dir.Vantrix({"host", "ignored", "words"}, {"SSL_CERT_FILE=" + pki_.ca.cert});
  }

  Workdir dir;
  test_support::TestPki pki_;
  std::unique_ptr<test_support::TestServer> server;
};

// Responses are queued per path and served in order. The first login is refused with a cookie and
// the first registration gets 503, so both calls must be retried.
TEST_F(HostCommand, RegistersWithExactRequestsAndLogLines) {
  writeConfig("host-id = h-1 <a>\npassword = reg secret\nprivate-ip = 10.0.0.7\n");
  server->Enqueue("/auth/login", CannedResponse(401).WithCookie("seen=1; Path=/"));
  server->Enqueue("/auth/login", CannedResponse(200).WithHeader("authorization", "Bearer tok123"));
  server->Enqueue("/agent/register", CannedResponse(503, "busy"));
  server->Enqueue("/agent/register", CannedResponse(200, "abc"));

  Outcome result = run();
  ASSERT_EQ(result.status, 0) << result.out << result.err;
  const std::string url = server->Url();
  const std::string expected =
      "level=info msg=\"Executing host command\"\n"
      "level=info msg=\"Server url " +
      url +
      "/base\"\n"
      "level=debug msg=\"Login to " +
      url +
      "/auth/login\"\n"
      "level=error msg=\"Failed to login to " +
      url +
      "/auth/login - Status code: 401 Status: 401 Unauthorized\"\n"
      "level=info msg=\"Successfully logged in\"\n"
      "level=error msg=\"Failed to perform HTTP operation - status: 503 Retrying... busy\"\n"
      "level=info msg=\"Succeed HTTP operation\"\n"
      "level=info msg=\"Registered host Status: 200 Response: abc\"\n";
  EXPECT_EQ(result.out, expected);
  EXPECT_EQ(result.log, expected);
  EXPECT_EQ(result.err, "");

  auto requests = server->Requests();
  ASSERT_EQ(requests.size(), 4u);
  // Both login attempts send the same form body, with '@' and '&' percent-encoded, and carry no
  // Authorization header.
  for (int i : {0, 1}) {
    const auto& login = requests[i];
    EXPECT_EQ(login.method, "POST");
    EXPECT_EQ(login.target, "/auth/login");
    EXPECT_EQ(login.body, "email=admin%40site&password=p%26w");
    EXPECT_EQ(login.HeaderValue("Content-Type"), "application/x-www-form-urlencoded");
    EXPECT_EQ(login.HeaderValue("Accept-Encoding"), "gzip");
    EXPECT_EQ(login.HeaderCount("Authorization"), 0u);
  }
  EXPECT_EQ(requests[0].HeaderCount("Cookie"), 0u);
  EXPECT_EQ(requests[1].HeaderValue("Cookie"), "seen=1");  // kept from the refused attempt
  // The retry after the refused login comes about one second later; checking for 900 ms leaves
  // room for timer slack.
  EXPECT_GE(requests[1].arrival - requests[0].arrival, std::chrono::milliseconds(900));

  for (int i : {2, 3}) {
    const auto& registration = requests[i];
    EXPECT_EQ(registration.method, "POST");
    EXPECT_EQ(registration.target, "/agent/register?site=a");
    EXPECT_EQ(registration.body,
              R"({"host-id":"h-1 \u003ca\u003e","password":"reg secret","private-ip":"10.0.0.7"})");
    EXPECT_EQ(registration.HeaderValue("Content-Type"), "application/json");
    EXPECT_EQ(registration.HeaderValue("User-Agent"), "vantrix");
    EXPECT_EQ(registration.HeaderValue("Authorization"), "Bearer tok123");
    EXPECT_EQ(registration.HeaderCount("Authorization"), 1u);
    EXPECT_EQ(registration.HeaderValue("Accept-Encoding"), "gzip");
    EXPECT_EQ(registration.HeaderValue("Cookie"), "seen=1");
  }
}

// Missing agent keys are sent as empty strings, and an empty response body leaves the Response
// part out of the success line.
TEST_F(HostCommand, EmptyAgentKeysAndEmptyBody) {
  writeConfig("");
  server->Enqueue("/auth/login", CannedResponse(200).WithHeader("Authorization", "t"));
  server->Enqueue("/agent/register", CannedResponse(200, ""));
  Outcome result = run();
  ASSERT_EQ(result.status, 0) << result.out;
  EXPECT_NE(result.out.find("level=info msg=\"Registered host Status: 200\"\n"), std::string::npos);
  auto requests = server->Requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[1].body, R"({"host-id":"","password":"","private-ip":""})");
}

TEST_F(HostCommand, UnparsableRegistrationPathFailsWithoutRequest) {
  // This write is replaced by the next one, whose registration path contains a space that does not
  // parse.
  writeConfig("");
  dir.WriteConfig("[agent]\ncsr-log-file = vantrix.log\n[server]\nurl = " + server->Url() +
                  "\npath-login = /login\npath-register = /a b\n");
  server->Enqueue("/login", CannedResponse(200).WithHeader("Authorization", "t"));
  Outcome result = run();
  EXPECT_EQ(result.status, 1);
  EXPECT_NE(result.out.find("level=error msg=\"Could not parse Registration path\"\n"
                            "level=error msg=\"Failed to register host with Calderwyn\"\n"
                            "level=fatal msg=\"Fatal error: parse "),
            std::string::npos)
      << result.out;
  // Only the login reached the server; the registration failed before anything was sent.
  EXPECT_EQ(server->Requests().size(), 1u);
}

// An invalid port in the server URL ends the run with status 1 before any request is made. The
// error appears in the log output and on stderr.
TEST_F(HostCommand, UnparsableServerUrlFailsBeforeAnyRequest) {
  // The password must stay out of every line, although the URL around it
  // never parses.
  dir.WriteConfig(
      "[agent]\ncsr-log-file = vantrix.log\n[server]\nurl = http://agent:hunter2@h:80x/\n");
  Outcome result = run();
  EXPECT_EQ(result.status, 1);
  // The password inside the URL is shown as xxxxx in every line that prints the URL.
  EXPECT_NE(result.out.find("level=info msg=\"Server url http://agent:xxxxx@h:80x/\""),
            std::string::npos)
      << result.out;
  EXPECT_NE(result.out.find("level=error msg=\"Could not create Calderwyn client: parse "
                            "\\\"http://agent:xxxxx@h:80x/\\\": invalid port"),
            std::string::npos)
      << result.out;
  EXPECT_EQ(result.err,
            "Error: parse \"http://agent:xxxxx@h:80x/\": invalid port \":80x\" after host\n");
  for (const std::string& text : {result.out, result.err, result.log})
    EXPECT_EQ(text.find("hunter2"), std::string::npos) << text;
  EXPECT_TRUE(server->Requests().empty());
}

}  // namespace
}  // namespace vantrix::e2e
