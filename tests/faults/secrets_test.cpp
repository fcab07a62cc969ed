// Distinctive secrets through every flow of the real binary (host
// registration, first issue, re-issue, rotation, failing runs, all at debug
// level), then a search for them in everything the runs left: standard
// output and error, the log, every file written, the keystore script's
// argument list and what the server received. The private key's PEM body
// may only be in the two key files, the keystore password only in the
// password file and the script's environment.

#include <atomic>
#include <filesystem>
#include <iostream>
#include <set>
#include <sstream>

#include "e2e/ca_server.h"
#include "faults/issue_fixture.h"

namespace vantrix::faults {
namespace {

using test_support::CannedResponse;
using test_support::RecordedRequest;

constexpr char kServerPassword[] = "SrvPw7q9Zx41";
constexpr char kToken[] = "Tok3nVq8Lm55";
constexpr char kKeystorePassword[] = "KsPw4Hd9Rt20";
constexpr char kHostPassword[] = "HostPw6Jn2Wc8";

// Where a secret may legitimately be seen.
struct Haystack {
  std::string name;
  std::string text;
};

class SecretFaults : public IssueFixture {
 protected:
  void SetUp() override {
    IssueFixture::SetUp();
    SetScript("echo \"$0|$1|$2\" >> " + dir.Join("script.argv") +
              "\n/usr/bin/tr '\\0' ' ' < /proc/$$/cmdline >> " + dir.Join("script.argv") +
              "\necho >> " + dir.Join("script.argv") +
              "\n/usr/bin/tr '\\0' '\\n' < /proc/$$/environ > " + dir.Join("script.env") +
              "\nstatus=0\n[ -f " + dir.Join("script.exit") + " ] && read status < " +
              dir.Join("script.exit") + "\nexit $status\n");
    dir.WriteConfig(std::string("[agent]\ncsr-log-file = vantrix.log\nlogging-level = debug\n") +
                    "state-store = " + StateDir() + "\ncrypto-dir = " + dir.Join("keys") +
                    "\nkeystore-script = " + dir.Join("keystore.sh") +
                    "\nhostname = node7\nhost-id = host-1\npassword = " + kHostPassword +
                    "\nprivate-ip = 10.1.2.3\n[server]\nurl = " + ca->server().Url() +
                    "\nusername = admin\npassword = " + kServerPassword +
                    "\npath-login = /login\npath-register = /register\npath-ca-host = /ca/host\n");
    ca->server().SetHandler([this](const RecordedRequest& r) { return answer(r); });
  }

  CannedResponse answer(const RecordedRequest& r) {
    if (r.path == "/login") {
      if (loginRefusals > 0) {
        --loginRefusals;
        return CannedResponse(401, "refused");
      }
      if (r.body != std::string("email=admin&password=") + kServerPassword)
        return CannedResponse(401);
      return CannedResponse(200).WithHeader("Authorization", kToken);
    }
    if (r.HeaderValue("Authorization") != kToken) return CannedResponse(401);
    if (r.path == "/register") return CannedResponse(200, "registered");
    if (r.path != "/ca/host") return CannedResponse(404);
    if (r.method == "DELETE") return CannedResponse(204);
    if (signBusy > 0) {
      --signBusy;
      return CannedResponse(503, "busy, try later");
    }
    if (signMalformed) return CannedResponse(200, "{\"signedCert\": ");
    auto certificate = test_support::SignRequest(ca->pki().ca, e2e::CaServer::CsrOf(r.body));
    if (!certificate) return CannedResponse(400, certificate.error().message);
    std::string caPem = test_support::ReadFile(ca->pki().ca.cert).value_or("");
    auto json = [](const std::string& pem) {
      std::string out = "\"";
      for (char c : pem) out += c == '\n' ? std::string("\\n") : std::string(1, c);
      return out + "\"";
    };
    return CannedResponse(200, "{\"signedCert\":" + json(*certificate) +
                                   ",\"intermediateCaCert\":" + json(caPem) +
                                   ",\"rootCaCert\":" + json(caPem) + "}");
  }

  // Runs vantrix and keeps its output for the search.
  e2e::Outcome Run(const std::vector<std::string>& args, std::vector<std::string> env) {
    env.push_back(ca->TrustEnv());
    e2e::Outcome run = dir.Vantrix(args, env);
    const std::string name = std::to_string(outputs.size() / 2) + " " + args[0];
    outputs.push_back({name + " stdout", run.out});
    outputs.push_back({name + " stderr", run.err});
    return run;
  }

  // Remembers the base64 lines of both key files as they are now.
  void CollectKeyLines() {
    for (const char* file : {"keys/svc1_priv.pem", "keys/svc1_priv.pem.rsa"}) {
      std::istringstream pem(test_support::ReadFile(dir.Join(file)).value_or(""));
      for (std::string line; std::getline(pem, line);)
        if (line.size() == 64 && !line.starts_with("-----")) keyLines.insert(line);
    }
  }

  void ExpectScriptEnvironmentIsThePasswordAlone() {
    EXPECT_EQ(test_support::ReadFile(dir.Join("script.env")).value_or(""),
              std::string("VANTRIX_PASSWORD=") + kKeystorePassword + "\n");
  }

  // Every file in the working directory but the test's own and the three
  // that hold secrets by design.
  std::vector<Haystack> WrittenFiles() const {
    static const std::set<std::string> own = {"config.ini",         "keystore.sh",
                                              "script.env",         "keys/svc1__passwd",
                                              "keys/svc1_priv.pem", "keys/svc1_priv.pem.rsa"};
    std::vector<Haystack> files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir.path())) {
      std::string relative = std::filesystem::relative(entry.path(), dir.path());
      if (!entry.is_regular_file() || own.contains(relative) || relative.starts_with("pki/"))
        continue;
      files.push_back({relative, test_support::ReadFile(entry.path()).value_or("")});
    }
    return files;
  }

  std::atomic<int> loginRefusals{0};
  std::atomic<int> signBusy{0};
  std::atomic<bool> signMalformed{false};
  std::vector<Haystack> outputs;
  std::set<std::string> keyLines;
};

TEST_F(SecretFaults, SecretsStayWhereTheyBelong) {
  const std::string keystoreEnv = std::string("VANTRIX_PASSWORD=") + kKeystorePassword;
  ASSERT_EQ(Run({"host"}, {}).status, 0);

  e2e::Outcome first = Run({"x509", "-u", "svc1"}, {keystoreEnv});
  ASSERT_EQ(first.status, 0) << first.out;
  CollectKeyLines();
  ExpectScriptEnvironmentIsThePasswordAlone();

  ASSERT_EQ(Run({"x509", "-u", "svc1"}, {keystoreEnv}).status, 0);
  CollectKeyLines();
  ExpectScriptEnvironmentIsThePasswordAlone();

  ASSERT_EQ(Run({"x509", "-u", "svc1", "--rotation"}, {}).status, 0);
  CollectKeyLines();
  ExpectScriptEnvironmentIsThePasswordAlone();

  // Refused once at login and once at signing, then the script fails.
  loginRefusals = 1;
  signBusy = 1;
  ASSERT_TRUE(test_support::WriteFile(dir.Join("script.exit"), "3\n"));
  e2e::Outcome scriptFails = Run({"x509", "-u", "svc1"}, {keystoreEnv});
  EXPECT_EQ(scriptFails.status, 1);
  EXPECT_NE(scriptFails.out.find("busy, try later"), std::string::npos);
  EXPECT_NE(scriptFails.out.find("exit status 3"), std::string::npos);
  CollectKeyLines();
  ExpectScriptEnvironmentIsThePasswordAlone();

  signMalformed = true;
  EXPECT_EQ(Run({"x509", "-u", "svc1"}, {keystoreEnv}).status, 1);
  EXPECT_EQ(test_support::ReadFile(dir.Join("keys/svc1__passwd")).value_or(""), kKeystorePassword);
  ASSERT_GE(keyLines.size(), 4u * 2 * 20);  // four keys, two encodings, ~25 lines each

  std::vector<Haystack> everything = outputs;
  for (auto& file : WrittenFiles()) everything.push_back(std::move(file));
  ASSERT_TRUE(std::any_of(everything.begin(), everything.end(),
                          [](const Haystack& h) { return h.name == "vantrix.log"; }));
  ASSERT_TRUE(std::any_of(everything.begin(), everything.end(),
                          [](const Haystack& h) { return h.name == "script.argv"; }));
  for (const Haystack& h : everything) {
    SCOPED_TRACE(h.name);
    for (const char* secret : {kServerPassword, kToken, kKeystorePassword, kHostPassword})
      EXPECT_EQ(h.text.find(secret), std::string::npos) << secret << " in:\n" << h.text;
    for (const std::string& line : keyLines)
      ASSERT_EQ(h.text.find(line), std::string::npos) << "private key line in:\n" << h.text;
  }

  std::cout << "searched " << everything.size() << " outputs and files and "
            << ca->server().Requests().size() << " requests for 4 secrets and " << keyLines.size()
            << " private key lines\n";

  // The server sees its own secrets (the password at login, the token, the
  // host's password at registration), never the keystore password or a key.
  for (const RecordedRequest& r : ca->server().Requests()) {
    SCOPED_TRACE(r.method + " " + r.target);
    std::string bytes = r.target + "\n" + r.body;
    for (const auto& [name, value] : r.headers) bytes += "\n" + name + ": " + value;
    EXPECT_EQ(bytes.find(kKeystorePassword), std::string::npos);
    if (r.path != "/register") {
      EXPECT_EQ(bytes.find(kHostPassword), std::string::npos);
    }
    if (r.path != "/login") {
      EXPECT_EQ(bytes.find(kServerPassword), std::string::npos);
    }
    for (const std::string& line : keyLines) ASSERT_EQ(bytes.find(line), std::string::npos);
  }
}

}  // namespace
}  // namespace vantrix::faults
