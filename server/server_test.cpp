// Runs the real calderwyn-local binary on a free loopback port and talks to
// it over HTTPS with libcurl, trusting only the root CA it prints.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <rapidjson/document.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "server/openssl_cli.h"
#include "support/curl_fetch.h"
#include "support/process.h"
#include "support/temp_dir.h"
#include "util/json_writer.h"

// Handed to posix_spawn so the child inherits the test's environment.
extern char** environ;

namespace vantrix::server {
namespace {

using test_support::Fetch;
using test_support::FetchOptions;
using test_support::ReadFile;
using test_support::TempDir;

// Upper bounds for polling start-up output and exit; the loops poll every 20 ms and 10 ms.
constexpr auto kStartDeadline = std::chrono::seconds(30);
constexpr auto kStopDeadline = std::chrono::seconds(30);

// One run of calderwyn-local; stopped with SIGTERM when destroyed.
class ServerProcess {
 public:
  // Spawns the binary with port 0 so it picks a free port, sends stdout to out_file and stderr to
  // out_file + ".err", and then blocks until the listening line appears; the request log goes next
  // to the data directory.
  ServerProcess(const std::string& data_dir, const std::string& password_file,
                const std::string& out_file)
      : out_file_(out_file) {
    std::vector<std::string> args = {CALDERWYN_LOCAL_BINARY, "--port",     "0",
                                     "--data-dir",           data_dir,     "--password-file",
                                     password_file,          "--log-file", data_dir + ".log"};
    // argv points into the strings of args, so args must stay alive until posix_spawn returns.
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Descriptors 1 and 2 are reopened in the child with truncation, so after a restart the same
    // file holds only the new run's lines.
    posix_spawn_file_actions_addopen(&actions, 1, out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    posix_spawn_file_actions_addopen(&actions, 2, (out_file + ".err").c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // ASSERT_* cannot be used in a constructor, so a spawn failure only records a failure and
    // waiting still follows.
    EXPECT_EQ(posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    WaitUntilListening();
  }
  // pid_ is -1 after Stop or after an early exit has been seen, so the destructor never signals a
  // process that has already been reaped.
  ~ServerProcess() {
    if (pid_ > 0) Stop();
  }

  // Stops the server with SIGTERM and returns its exit status; -1 when it
  // had to be killed.
  int Stop() {
    // Polls with WNOHANG instead of blocking, so a server that hangs fails the test after
    // kStopDeadline and is then killed and reaped instead of stalling the run.
    kill(pid_, SIGTERM);
    int status = 0;
    auto deadline = std::chrono::steady_clock::now() + kStopDeadline;
    while (waitpid(pid_, &status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > deadline) {
        ADD_FAILURE() << "calderwyn-local ignored SIGTERM";
        kill(pid_, SIGKILL);
        waitpid(pid_, &status, 0);
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    pid_ = -1;
    // Ending by a signal, SIGKILL included, gives -1; the tests expect 0, meaning the server
    // handled SIGTERM and exited normally.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  // Rereads the whole stdout file on each call; a missing file reads as empty.
  std::string Output() const { return ReadFile(out_file_).value_or(""); }
  // The value of a "key: value" start-up line.
  std::string Line(const std::string& key) const {
    // Takes the first "key: " anywhere in the output, e.g. "ca-file: /t/data/ca/root-ca.pem\n"
    // gives "/t/data/ca/root-ca.pem". When no newline follows, find returns npos and substr runs
    // to the end.
    std::string out = Output();
    auto at = out.find(key + ": ");
    if (at == std::string::npos) return {};
    at += key.size() + 2;
    return out.substr(at, out.find('\n', at) - at);
  }
  // Always loopback, with the port parsed at start-up; it stays 0 if start-up failed.
  std::string url(const std::string& path) const {
    return "https://127.0.0.1:" + std::to_string(port_) + path;
  }

 private:
  void WaitUntilListening() {
    const std::string marker = "listening on https://127.0.0.1:";
    auto deadline = std::chrono::steady_clock::now() + kStartDeadline;
    while (std::chrono::steady_clock::now() < deadline) {
      std::string out = Output();
      // Requires the output to end in a newline, so a half-written line such as "...127.0.0.1:84"
      // is not read as port 84; stoi stops at the first non-digit.
      if (auto at = out.find(marker); at != std::string::npos && out.back() == '\n') {
        port_ = std::stoi(out.substr(at + marker.size()));
        return;
      }
      // If the child has already exited, stop waiting and mark it reaped, so neither Stop nor the
      // destructor signals it.
      if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
        pid_ = -1;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // Reached on timeout or early exit; both output streams are printed for diagnosis.
    ADD_FAILURE() << "calderwyn-local did not start: " << Output()
                  << ReadFile(out_file_ + ".err").value_or("");
  }

  std::string out_file_;
  pid_t pid_ = -1;
  int port_ = 0;
};

// Each test gets a fresh temporary directory, a password with a space and an "&" so that form
// decoding is exercised, and a server started in SetUp.
struct ServerFixture : ::testing::Test {
  TempDir tmp = TempDir::Create().value();
  std::string data_dir = tmp.Join("data");
  std::string password_file = tmp.WriteFile("password", "pa ss&word\n", 0600).value();
  // Optional so Restart can rebuild the process in place; emplace destroys the stopped one first.
  std::optional<ServerProcess> server;
  std::string ca_file;

  void SetUp() override { Start(); }
  void Start() {
    server.emplace(data_dir, password_file, tmp.Join("server.out"));
    // Read again on each start, so tests can compare the CA file across restarts.
    ca_file = server->Line("ca-file");
  }
  // Returns the old run's exit status; the new run reuses the same data directory and output file.
  int Restart() {
    int status = server->Stop();
    Start();
    return status;
  }

  test_support::FetchResult Call(const std::string& method, const std::string& path,
                                 const std::string& body, const std::string& token) {
    FetchOptions options;
    options.method = method;
    options.body = body;
    options.ca_file = ca_file;
    options.headers = {"Content-Type: application/json"};
    // An empty token sends no Authorization header at all.
    if (!token.empty()) options.headers.push_back("Authorization: " + token);
    return Fetch(server->url(path), options);
  }
  test_support::FetchResult LoginAs(const std::string& form) {
    FetchOptions options;
    options.method = "POST";
    options.body = form;
    options.ca_file = ca_file;
    options.headers = {"Content-Type: application/x-www-form-urlencoded"};
    return Fetch(server->url("/api/v1/login"), options);
  }
  std::string Login() {
    // Form-encoded "pa ss&word": "+" stands for a space and "%26" for "&", matching the password
    // file once the newline is trimmed.
    auto res = LoginAs("email=admin&password=pa+ss%26word");
    EXPECT_EQ(res.status, 200) << res.error << res.body;
    // The token comes back in the Authorization response header and is sent unchanged on later
    // calls.
    return HeaderValue(res.headers, "Authorization");
  }
  static std::string HeaderValue(const std::string& headers, const std::string& name) {
    auto at = headers.find(name + ": ");
    if (at == std::string::npos) return {};
    at += name.size() + 2;
    // Header lines end in CRLF.
    return headers.substr(at, headers.find("\r\n", at) - at);
  }
  static std::string CsrBody(const std::string& csr) {
    std::string body = "{\"csr\":";
    // Embeds the PEM text as a JSON string value under "csr".
    util::AppendJSONString(body, csr);
    return body + "}";
  }
  std::string Csr(const std::string& subject) {
    // Makes a fresh request with the openssl command line in the temporary directory; on failure
    // the test fails and an empty CSR is returned.
    auto csr = testing::OpensslRequest(tmp.path(), subject);
    EXPECT_TRUE(csr) << csr.error().message;
    return csr.value_or("");
  }
};

// Stopping right after the start line also covers a SIGTERM that arrives
// before the listener runs.
TEST_F(ServerFixture, PrintsWhereItIsAndStopsCleanly) {
  // A first start makes the whole chain, in this order.
  EXPECT_NE(server->Output().find("made: root CA\nmade: intermediate CA\nmade: TLS certificate\n"),
            std::string::npos);
  EXPECT_EQ(server->Line("ca-file"), data_dir + "/ca/root-ca.pem");
  EXPECT_EQ(server->Line("password-file"), password_file);
  std::string root = ReadFile(ca_file).value();

  // A restart must exit 0 and reuse the CA: no "made:" lines and an identical root file.
  EXPECT_EQ(Restart(), 0);
  EXPECT_EQ(server->Output().find("made:"), std::string::npos) << server->Output();
  EXPECT_EQ(ReadFile(ca_file).value(), root);
}

TEST_F(ServerFixture, LoginHandsOutAFreshTokenOnlyForTheRightAccount) {
  // Reordered fields still succeed, a password one character short or long, a wrong account or an
  // empty password gives 401, and a missing password field gives 400.
  struct Case {
    const char* form;
    long status;
  } cases[] = {
      {"email=admin&password=pa+ss%26word", 200},
      {"password=pa+ss%26word&email=admin", 200},
      {"email=admin&password=pa+ss%26wor", 401},
      {"email=admin&password=pa+ss%26word2", 401},
      {"email=root&password=pa+ss%26word", 401},
      {"email=admin&password=", 401},
      {"email=admin", 400},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.form);
    auto res = LoginAs(c.form);
    EXPECT_EQ(res.status, c.status) << res.error;
    std::string token = HeaderValue(res.headers, "Authorization");
    // A successful login returns a 64-character token; a refused one returns none.
    EXPECT_EQ(token.size(), c.status == 200 ? 64u : 0u) << res.headers;
  }
  // Each login hands out a different token.
  EXPECT_NE(Login(), Login());
}

TEST_F(ServerFixture, EveryOtherCallWantsExactlyAToken) {
  std::string token = Login();
  struct Case {
    const char* method;
    const char* path;
  } calls[] = {
      {"POST", "/api/v1/hosts"},
      {"POST", "/api/v1/ca/host"},
      {"DELETE", "/api/v1/ca/host?certId=a__b__0"},
  };
  for (const Case& c : calls) {
    // Each call is tried with no token, a "Bearer " prefix, one extra character, and 64 zeros of
    // the right length; all must give 401. The "{}" body would be refused with 400 once
    // authorised, so these 401s show the token is checked before the body.
    for (const std::string& sent :
         {std::string(), "Bearer " + token, token + "x", std::string(64, '0')}) {
      SCOPED_TRACE(std::string(c.method) + " " + c.path + " with '" + sent + "'");
      EXPECT_EQ(Call(c.method, c.path, "{}", sent).status, 401);
    }
  }
  // private-ip may be an empty string.
  EXPECT_EQ(
      Call("POST", "/api/v1/hosts", R"({"host-id":"h","password":"p","private-ip":""})", token)
          .status,
      200);
}

TEST_F(ServerFixture, RegistersHostsWithoutKeepingTheirPasswords) {
  std::string token = Login();
  auto res = Call("POST", "/api/v1/hosts",
                  R"({"host-id":"node7","password":"host-secret","private-ip":"10.1.2.3"})", token);
  EXPECT_EQ(res.status, 200);
  EXPECT_EQ(res.body, "{\"status\":\"registered\",\"host-id\":\"node7\"}\n");
  // Whitespace, an unclosed object, a non-object, a missing private-ip and a non-string host-id
  // all give 400.
  for (const char* bad : {" ", "{", "[]", R"({"host-id":"x","password":"p"})",
                          R"({"host-id":1,"password":"p","private-ip":""})"}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(Call("POST", "/api/v1/hosts", bad, token).status, 400);
  }
  std::string hosts = ReadFile(data_dir + "/hosts.json").value();
  EXPECT_NE(hosts.find("\"hostId\": \"node7\""), std::string::npos);
  EXPECT_NE(hosts.find("\"privateIp\": \"10.1.2.3\""), std::string::npos);
  // The host's password must not be stored in the record.
  EXPECT_EQ(hosts.find("host-secret"), std::string::npos);
}

TEST_F(ServerFixture, SignsARequestIntoAVerifiableChain) {
  std::string token = Login();
  auto res =
      Call("POST", "/api/v1/ca/host", CsrBody(Csr("/C=SE/ST=Sweden/L=svc1/OU=0/CN=node7")), token);
  ASSERT_EQ(res.status, 200) << res.body;
  rapidjson::Document answer;
  answer.Parse(res.body.c_str());
  ASSERT_TRUE(answer.IsObject());
  std::string cert = answer["signedCert"].GetString();
  std::string intermediate = answer["intermediateCaCert"].GetString();
  std::string root = answer["rootCaCert"].GetString();
  // The root returned with the certificate matches the CA file printed at start-up.
  EXPECT_EQ(root, ReadFile(ca_file).value());
  auto verified = testing::OpensslVerify(tmp.path(), root, intermediate, cert);
  ASSERT_TRUE(verified) << verified.error().message;
  EXPECT_EQ(testing::OpensslSubject(tmp.path(), cert).value(),
            "subject=C = SE, ST = Sweden, L = svc1, OU = 0, CN = node7\n");
  // The id joins CN, L and OU with "__": node7, svc1 and 0.
  EXPECT_NE(
      ReadFile(data_dir + "/certificates.json").value().find("\"certId\": \"node7__svc1__0\""),
      std::string::npos);

  std::string csr = Csr("/CN=x");
  // A non-string csr, a body that is not JSON, text that is not PEM and a truncated request all
  // give 400.
  for (const std::string& bad : {std::string("{\"csr\":1}"), std::string("not json"),
                                 CsrBody("garbage"), CsrBody(csr.substr(0, csr.size() / 2))}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(Call("POST", "/api/v1/ca/host", bad, token).status, 400);
  }
}

TEST_F(ServerFixture, RevokesByIdentifier) {
  std::string token = Login();
  ASSERT_EQ(
      Call("POST", "/api/v1/ca/host", CsrBody(Csr("/C=SE/ST=Sweden/L=svc1/OU=0/CN=node7")), token)
          .status,
      200);
  struct Step {
    const char* query;
    long status;
  } steps[] = {
      {"?certId=node7__svc1__1", 404},
      {"?certId=node7__svc1__0", 204},
      {"?certId=node7__svc1__0", 204},
      {"", 400},
      {"?certId=node7__svc1__0&certId=other__svc1__0", 400},
  };
  // An unknown id gives 404, revoking twice gives 204 both times, and a missing or repeated certId
  // gives 400.
  for (const Step& s : steps) {
    SCOPED_TRACE(s.query);
    EXPECT_EQ(Call("DELETE", std::string("/api/v1/ca/host") + s.query, "", token).status, s.status);
  }
  std::string revocations = ReadFile(data_dir + "/revocations.json").value();
  EXPECT_NE(revocations.find("\"certId\": \"node7__svc1__0\""), std::string::npos);
  // Searching past the first match shows that the second revocation added no record.
  EXPECT_EQ(revocations.find("node7__svc1__0", revocations.find("node7__svc1__0") + 1),
            std::string::npos)
      << "a repeated revocation is recorded once: " << revocations;
}

TEST_F(ServerFixture, ARestartKeepsRecordsButNotTokens) {
  std::string token = Login();
  ASSERT_EQ(Call("POST", "/api/v1/hosts",
                 R"({"host-id":"h1","password":"p","private-ip":"10.0.0.1"})", token)
                .status,
            200);
  ASSERT_EQ(Call("POST", "/api/v1/ca/host", CsrBody(Csr("/L=svc1/OU=0/CN=a")), token).status, 200);
  ASSERT_EQ(Call("POST", "/api/v1/ca/host", CsrBody(Csr("/L=svc1/OU=1/CN=a")), token).status, 200);
  ASSERT_EQ(Call("DELETE", "/api/v1/ca/host?certId=a__svc1__0", "", token).status, 204);
  std::string hosts = ReadFile(data_dir + "/hosts.json").value();

  EXPECT_EQ(Restart(), 0);
  // Tokens are not kept across a restart, so the old one is refused until a new login.
  EXPECT_EQ(Call("DELETE", "/api/v1/ca/host?certId=a__svc1__0", "", token).status, 401);
  token = Login();
  EXPECT_EQ(Call("DELETE", "/api/v1/ca/host?certId=a__svc1__0", "", token).status, 204);
  // Both certificates issued before the restart can still be revoked, the first one again; number
  // 2 was never issued.
  EXPECT_EQ(Call("DELETE", "/api/v1/ca/host?certId=a__svc1__1", "", token).status, 204);
  EXPECT_EQ(Call("DELETE", "/api/v1/ca/host?certId=a__svc1__2", "", token).status, 404);
  // Host records are unchanged by the restart.
  EXPECT_EQ(ReadFile(data_dir + "/hosts.json").value(), hosts);
  std::string revocations = ReadFile(data_dir + "/revocations.json").value();
  EXPECT_NE(revocations.find("a__svc1__0"), std::string::npos);
  EXPECT_NE(revocations.find("a__svc1__1"), std::string::npos);
}

// The job the demo shows, as a test: the real vantrix registers the host and
// issues twice for one user; the second issue revokes the first.
TEST_F(ServerFixture, ServesVantrixFromRegistrationToRevocation) {
  // The client needs these directories to exist; its crypto-dir line expands ${USER}, which the -u
  // svc1 runs fill in.
  for (const char* dir : {"state", "crypto", "crypto/svc1"})
    ASSERT_TRUE(test_support::MakeDirs(tmp.Join(dir)));
  std::string config = tmp.WriteFile("config.ini",
                                     "[agent]\n"
                                     "csr-log-file = " +
                                         tmp.Join("vantrix.log") +
                                         "\n"
                                         "state-store = " +
                                         tmp.Join("state") +
                                         "\n"
                                         "crypto-dir = " +
                                         tmp.Join("crypto") +
                                         "/${USER}\n"
                                         "keystore-script = " EXAMPLE_KEYSTORE_SCRIPT
                                         "\n"
                                         "hostname = node7\n"
                                         "host-id = host-7\n"
                                         "password = host-secret\n"
                                         "private-ip = 10.0.0.7\n"
                                         "[server]\n"
                                         "url = " +
                                         server->url("") +
                                         "\n"
                                         "username = admin\n"
                                         "password = pa ss&word\n"
                                         "path-login = /api/v1/login\n"
                                         "path-register = /api/v1/hosts\n"
                                         "path-ca-host = /api/v1/ca/host\n",
                                     0600)
                           .value();
  // Runs the client with a minimal environment; SSL_CERT_FILE makes it trust the local root CA,
  // and a failure to run the process at all throws through value().
  auto vantrix = [&](std::vector<std::string> args) {
    test_support::ProcessSpec plan;
    plan.argv = {VANTRIX_BINARY, "--config", config};
    plan.argv.insert(plan.argv.end(), args.begin(), args.end());
    plan.env = {"PATH=/usr/bin:/bin", "SSL_CERT_FILE=" + ca_file, "VANTRIX_PASSWORD=keystore-pw"};
    plan.timeout = std::chrono::seconds(120);
    return test_support::RunProcess(plan).value();
  };
  // "host" registers the host; the two x509 runs each issue for svc1, and the second revokes the
  // first, so the final certificate has OU = 1.
  for (const auto& args :
       {std::vector<std::string>{"host"}, {"x509", "-u", "svc1"}, {"x509", "-u", "svc1"}}) {
    SCOPED_TRACE(args[0]);
    auto result = vantrix(args);
    ASSERT_EQ(result.exit_status, 0) << result.out << result.err;
  }
  EXPECT_NE(ReadFile(data_dir + "/hosts.json").value().find("\"hostId\": \"host-7\""),
            std::string::npos);
  std::string revocations = ReadFile(data_dir + "/revocations.json").value();
  // The first certificate, OU 0, is the one revoked.
  EXPECT_NE(revocations.find("\"certId\": \"node7__svc1__0\""), std::string::npos) << revocations;
  std::string crypto = tmp.Join("crypto/svc1/");
  // The client wrote the whole chain into the user's crypto directory, and it must verify.
  auto verified = testing::OpensslVerify(tmp.path(), ReadFile(crypto + "kivo_root_ca.pem").value(),
                                         ReadFile(crypto + "kivo_intermediate_ca.pem").value(),
                                         ReadFile(crypto + "svc1_pub.pem").value());
  EXPECT_TRUE(verified) << verified.error().message;
  EXPECT_EQ(testing::OpensslSubject(tmp.path(), ReadFile(crypto + "svc1_pub.pem").value()).value(),
            "subject=C = SE, ST = Sweden, L = svc1, OU = 1, CN = node7\n");
  // A PKCS#12 file was produced next to the certificate.
  EXPECT_TRUE(ReadFile(crypto + "svc1.p12"));
}

}  // namespace
}  // namespace vantrix::server
