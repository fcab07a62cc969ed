// vantrix x509 from end to end against a loopback CA server: versions and
// common names through the state file, revocation of the certificate
// issued before, password sources, the eight files and the keystore script.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "e2e/ca_server.h"
#include "e2e/vantrix_run.h"

namespace vantrix::e2e {
namespace {

// The fixture gives each test a fresh Workdir and its own CA server. Because dir is declared
// before ca, dir is built before SetUp runs and is destroyed after the server, so the server never
// outlives the directory it was given.
class X509Command : public testing::Test {
 protected:
  void SetUp() override {
    // The server is made first because writeConfig and issue both call it (ServerSection,
    // TrustEnv), so this step must come before the first writeConfig.
    ca = std::make_unique<CaServer>(dir);
    ASSERT_TRUE(test_support::MakeDirs(dir.Join("keys")));
    // The script overwrites script.out with its own path and first two arguments, and writes its
    // starting environment to script.env. /proc/$$/environ separates entries with NUL bytes, and
    // tr turns them into one entry per line, so tests can compare the whole file as text.
    std::string script =
        "#!/bin/sh\n"
        "echo \"$0|$1|$2\" > " +
        dir.Join("script.out") +
        "\n"
        // The environment it was started with; the shell adds PWD.
        "/usr/bin/tr '\\0' '\\n' < /proc/$$/environ > " +
        dir.Join("script.env") + "\n";
    // Mode 0755 lets vantrix execute the script directly through its interpreter line.
    ASSERT_TRUE(test_support::WriteFile(dir.Join("keystore.sh"), script, 0755));
    writeConfig("");
  }

  // The state store is the work directory itself, so the state file lands at
  // dir/crypto_material_state.json. hostname is the common name used when neither -c nor a stored
  // name applies. extraAgentKeys go after hostname and ahead of the server section.
  void writeConfig(const std::string& extraAgentKeys) {
    dir.WriteConfig("[agent]\ncsr-log-file = vantrix.log\nstate-store = " + dir.path() +
                    "\ncrypto-dir = " + dir.Join("keys") +
                    "\nkeystore-script = " + dir.Join("keystore.sh") +
                    "\nhostname = host.example\n" + extraAgentKeys + ca->ServerSection());
  }

  // Passing env replaces the default password entirely, so {} means no VANTRIX_PASSWORD at all.
  // The CA trust entry is always appended. args and env are taken by value, so these edits do not
  // touch the caller's vectors.
  Outcome issue(std::vector<std::string> args,
                std::vector<std::string> env = {"VANTRIX_PASSWORD=s3cret"}) {
    args.insert(args.begin(), "x509");
    env.push_back(ca->TrustEnv());
    return dir.Vantrix(args, env);
  }

  std::string state() {
    return test_support::ReadFile(dir.Join("crypto_material_state.json")).value_or("<none>");
  }

  // The server keeps every request since SetUp, in arrival order. Lists built here therefore
  // accumulate across all runs within one test.
  std::vector<test_support::RecordedRequest> requests(const std::string& method) {
    std::vector<test_support::RecordedRequest> found;
    for (auto& r : ca->server().Requests())
      if (r.method == method && r.path == "/ca/host") found.push_back(r);
    return found;
  }

  // Each POST body is decoded to its CSR subject. .back() is the most recent signing.
  std::vector<std::string> signedSubjects() {
    std::vector<std::string> subjects;
    for (auto& r : requests("POST"))
      subjects.push_back(CaServer::SubjectOf(CaServer::CsrOf(r.body)));
    return subjects;
  }

  // target keeps the query string where certId lives, while path does not.
  std::vector<std::string> revokedTargets() {
    std::vector<std::string> targets;
    for (auto& r : requests("DELETE")) targets.push_back(r.target);
    return targets;
  }

  Workdir dir;
  std::unique_ptr<CaServer> ca;
};

// OU in the subject carries the version being replaced: 0 for a new user, then 1. The state stores
// that number plus one. The revoked certId is common name, user and old OU joined by "__", e.g.
// node7__svc1__0.
TEST_F(X509Command, FirstIssueThenReissueRevokesVersionZero) {
  Outcome first = issue({"-u", "svc1", "--common-name", "node7"});
  ASSERT_EQ(first.status, 0) << first.out << first.err;
  EXPECT_EQ(first.out,
            "level=info msg=\"Generating X.509 for user svc1\"\n"
            "level=info msg=\"State store file does not exist, created new\"\n"
            "level=info msg=\"Server url " +
                ca->server().Url() +
                "\"\n"
                "level=info msg=\"Successfully logged in\"\n"
                "level=info msg=\"Succeed HTTP operation\"\n");
  EXPECT_EQ(first.err, "");
  EXPECT_EQ(state(),
            R"({"crypto_state_store":{"svc1":{"crypto_version":1,"common_name":"node7"}}})");
  // 74 is the character count of the literal above, so the file holds nothing beyond it, not even
  // a trailing newline.
  EXPECT_EQ(state().size(), 74u);
  EXPECT_EQ(signedSubjects(), std::vector<std::string>{"C=SE,ST=Sweden,L=svc1,OU=0,CN=node7"});
  EXPECT_TRUE(revokedTargets().empty());
  // The script gets its own path as $0, the crypto dir as $1 and the user as $2.
  EXPECT_EQ(test_support::ReadFile(dir.Join("script.out")).value_or(""),
            dir.Join("keystore.sh") + "|" + dir.Join("keys") + "|svc1\n");

  // The next issue keeps the stored common name over [agent] hostname.
  Outcome second = issue({"-u", "svc1"});
  ASSERT_EQ(second.status, 0) << second.out << second.err;
  EXPECT_EQ(state(),
            R"({"crypto_state_store":{"svc1":{"crypto_version":2,"common_name":"node7"}}})");
  EXPECT_EQ(signedSubjects().back(), "C=SE,ST=Sweden,L=svc1,OU=1,CN=node7");
  EXPECT_EQ(revokedTargets(), std::vector<std::string>{"/ca/host?certId=node7__svc1__0"});
  auto deletes = requests("DELETE");
  // The revocation request has an empty body and a JSON content type, but sends no Content-Length
  // header at all.
  EXPECT_EQ(deletes[0].body, "");
  EXPECT_EQ(deletes[0].HeaderValue("Content-Type"), "application/json");
  EXPECT_EQ(deletes[0].HeaderCount("Content-Length"), 0u);
}

// A password of "  pass word=x \n" is stored as "pass word=x". Surrounding white space is trimmed,
// while the inner space and '=' are kept. script.env holding one line shows the script starts with
// exactly that single variable.
TEST_F(X509Command, EightFilesWithModeAndTheScriptsOneVariable) {
  Outcome run = issue({"-u", "svc1"}, {"VANTRIX_PASSWORD=  pass word=x \n"});
  ASSERT_EQ(run.status, 0) << run.out << run.err;
  for (const char* name :
       {"kivo_intermediate_ca.pem", "kivo_root_ca.pem", "svc1_priv.pem", "svc1_priv.pem.rsa",
        "svc1_pub.pem", "svc1_certificate_bundle.pem", "kivo_ca_bundle.pem", "svc1__passwd"}) {
    SCOPED_TRACE(name);
    struct stat info;
    ASSERT_EQ(stat(dir.Join(std::string("keys/") + name).c_str(), &info), 0);
    // The 07777 mask also covers the setuid, setgid and sticky bits, so the mode must be exactly
    // 0750.
    EXPECT_EQ(info.st_mode & 07777, 0750u);
  }
  EXPECT_EQ(test_support::ReadFile(dir.Join("keys/svc1__passwd")).value_or(""), "pass word=x");
  EXPECT_EQ(test_support::ReadFile(dir.Join("script.env")).value_or(""),
            "VANTRIX_PASSWORD=pass word=x\n");
  // With no -c and nothing stored, the common name comes from [agent] hostname.
  EXPECT_EQ(signedSubjects().back(), "C=SE,ST=Sweden,L=svc1,OU=0,CN=host.example");
}

// --skip-revoke sends no DELETE, yet the version still advances to 2. The next issue, under node8,
// revokes node7__svc1__1: the old common name is read from the state, and the old OU is 1.
TEST_F(X509Command, SkipRevokeAndCommonNameChange) {
  ASSERT_EQ(issue({"-u", "svc1", "-c", "node7"}).status, 0);
  ASSERT_EQ(issue({"-u", "svc1", "--skip-revoke"}).status, 0);
  EXPECT_TRUE(revokedTargets().empty());
  EXPECT_EQ(state(),
            R"({"crypto_state_store":{"svc1":{"crypto_version":2,"common_name":"node7"}}})");

  // A new common name is used for the new certificate; the revocation names
  // the certificate issued before, under its own common name.
  ASSERT_EQ(issue({"-u", "svc1", "--common-name", "node8"}).status, 0);
  EXPECT_EQ(signedSubjects().back(), "C=SE,ST=Sweden,L=svc1,OU=2,CN=node8");
  EXPECT_EQ(state(),
            R"({"crypto_state_store":{"svc1":{"crypto_version":3,"common_name":"node8"}}})");
  EXPECT_EQ(revokedTargets(), std::vector<std::string>{"/ca/host?certId=node7__svc1__1"});
}

// Precedence: a non-empty VANTRIX_PASSWORD beats -p, and an empty one falls back to -p. White
// space alone trims to "", which still succeeds. Only having no source at all fails. --skip-revoke
// keeps repeated runs for svc1 from sending DELETEs.
TEST_F(X509Command, PasswordSources) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::vector<std::string> env;
    const char* passwordFile;  // nullptr: the run fails for want of a password
  } cases[] = {
      {"environment wins over --password", {"-p", "flag"}, {"VANTRIX_PASSWORD=env"}, "env"},
      {"empty environment counts as unset", {"-p", "flag"}, {"VANTRIX_PASSWORD="}, "flag"},
      {"white space only", {"-p", " \t "}, {}, ""},
      {"none at all", {}, {}, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args = {"-u", "svc1", "--skip-revoke"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    // The request count before this case lets the failure branch prove no new request was sent,
    // since the list keeps growing across cases.
    size_t before = ca->server().Requests().size();
    Outcome run = issue(args, c.env);
    if (c.passwordFile) {
      ASSERT_EQ(run.status, 0) << run.out << run.err;
      EXPECT_EQ(test_support::ReadFile(dir.Join("keys/svc1__passwd")).value_or("?"),
                c.passwordFile);
      continue;
    }
    const char* message =
        "You must supply a password to lock the keystores either as an argument or as "
        "environment variable";
    // The error text reaches standard error after "Error: ", while the log line goes to standard
    // output.
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, std::string("Error: ") + message + "\n");
    EXPECT_NE(run.out.find("level=error msg=\"Could not read keystore password\"\n"),
              std::string::npos);
    EXPECT_EQ(ca->server().Requests().size(), before);  // the server was not contacted
  }
}

// --rotation takes the password only from keys/svc1__passwd. With no file, stat fails before any
// request. Once "from-file\n" exists, it wins over both the environment and -p, and its trailing
// newline is dropped.
TEST_F(X509Command, RotationReadsThePasswordFile) {
  Outcome missing = issue({"-u", "svc1", "--rotation"});
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.err,
            "Error: stat " + dir.Join("keys/svc1__passwd") + ": no such file or directory\n");
  EXPECT_TRUE(ca->server().Requests().empty());

  ASSERT_TRUE(test_support::WriteFile(dir.Join("keys/svc1__passwd"), "from-file\n"));
  Outcome run = issue({"-u", "svc1", "--rotation", "-p", "flag"}, {"VANTRIX_PASSWORD=env"});
  ASSERT_EQ(run.status, 0) << run.out << run.err;
  EXPECT_NE(run.out.find("level=info msg=\"Rotating x.509 material for user svc1\"\n"),
            std::string::npos);
  EXPECT_EQ(test_support::ReadFile(dir.Join("script.env")).value_or(""),
            "VANTRIX_PASSWORD=from-file\n");
}

// Opening the password file refuses a symbolic link, failing with the "too many levels of symbolic
// links" error rather than reading the target. The server is never contacted.
TEST_F(X509Command, RotationDoesNotFollowALinkPlantedAsThePasswordFile) {
  ASSERT_TRUE(test_support::WriteFile(dir.Join("secret"), "not a password"));
  ASSERT_EQ(symlink(dir.Join("secret").c_str(), dir.Join("keys/svc1__passwd").c_str()), 0);
  Outcome run = issue({"-u", "svc1", "--rotation"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "Error: open " + dir.Join("keys/svc1__passwd") +
                         ": too many levels of symbolic links\n");
  EXPECT_TRUE(ca->server().Requests().empty());
}

TEST_F(X509Command, AnswerWithoutRootCaChangesNothing) {
  ASSERT_EQ(issue({"-u", "svc1", "-c", "node7"}).status, 0);
  const std::string before = state();
  ca->SetAnswer(CaServer::Answer::withoutRootCa);
  // The script overwrites script.out with ">", so "untouched" surviving proves the script never
  // ran.
  ASSERT_TRUE(test_support::WriteFile(dir.Join("script.out"), "untouched"));
  Outcome run = issue({"-u", "svc1"});
  EXPECT_EQ(run.status, 1);
  // An answer without the root CA aborts before the state is saved, before any revocation and
  // before the script runs.
  EXPECT_EQ(run.err, "Error: Cannot store empty Certificate material\n");
  EXPECT_EQ(state(), before);
  EXPECT_TRUE(revokedTargets().empty());
  EXPECT_EQ(test_support::ReadFile(dir.Join("script.out")).value_or(""), "untouched");
}

// Once signing succeeds, the state advances and the old version is revoked before any material is
// written. A later file or script failure does not undo either one.
TEST_F(X509Command, FailuresAfterSigning) {
  // A missing crypto directory: the state advances and the first file fails.
  ASSERT_EQ(issue({"-u", "svc1", "-c", "node7"}).status, 0);
  ASSERT_TRUE(test_support::RemoveAll(dir.Join("keys")));
  Outcome noDir = issue({"-u", "svc1"});
  EXPECT_EQ(noDir.status, 1);
  const std::string open =
      "open " + dir.Join("keys/kivo_intermediate_ca.pem") + ": no such file or directory";
  // Logged errors join context and cause with a tab, which appears escaped as \t in the log line.
  EXPECT_NE(noDir.out.find("level=error msg=\"Error writing Intermediate CA file\\t" + open +
                           "\"\nlevel=error msg=\"Error writing crypto material\\t" + open),
            std::string::npos)
      << noDir.out;
  EXPECT_EQ(state(),
            R"({"crypto_state_store":{"svc1":{"crypto_version":2,"common_name":"node7"}}})");
  EXPECT_EQ(revokedTargets(), std::vector<std::string>{"/ca/host?certId=node7__svc1__0"});

  // A failing keystore script: its output is logged, the state stays advanced.
  ASSERT_TRUE(test_support::MakeDirs(dir.Join("keys")));
  ASSERT_TRUE(
      test_support::WriteFile(dir.Join("keystore.sh"), "#!/bin/sh\necho oops >&2\nexit 3\n", 0755));
  Outcome script = issue({"-u", "svc1"});
  EXPECT_EQ(script.status, 1);
  // The script's standard error is logged as its own error line, and exit status 3 becomes
  // vantrix's exit status 1.
  EXPECT_NE(
      script.out.find("level=error msg=\"Error executing keystore bash script: exit status 3\"\n"
                      "level=error msg=\"oops\\n\"\n"
                      "level=error msg=\"Error calling keystore bash script\\texit status 3\"\n"),
      std::string::npos)
      << script.out;
  EXPECT_EQ(script.err, "Error: exit status 3\n");
  EXPECT_EQ(state(),
            R"({"crypto_state_store":{"svc1":{"crypto_version":3,"common_name":"node7"}}})");
}

TEST_F(X509Command, MissingStateDirectoryFailsAtSaveAndTheNextRunSignsTheSameVersion) {
  writeConfig("");
  // .value() throws if config.ini cannot be read. replace throws if find returns npos, so the text
  // built in writeConfig must match exactly.
  std::string config = test_support::ReadFile(dir.Join("config.ini")).value();
  config.replace(config.find("state-store = " + dir.path()), ("state-store = " + dir.path()).size(),
                 "state-store = " + dir.Join("missing"));
  dir.WriteConfig(config);
  Outcome run = issue({"-u", "svc1"});
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.out.find("level=error msg=\"Failed to persist state store!\\n"), std::string::npos)
      << run.out;
  // The signing happened before the save failed, so exactly one CSR was sent.
  EXPECT_EQ(signedSubjects().size(), 1u);
  ASSERT_TRUE(test_support::MakeDirs(dir.Join("missing")));
  ASSERT_EQ(issue({"-u", "svc1"}).status, 0);
  // Nothing was stored, so the next run signs OU=0 again with the hostname as common name.
  EXPECT_EQ(signedSubjects().back(), "C=SE,ST=Sweden,L=svc1,OU=0,CN=host.example");
}

}  // namespace
}  // namespace vantrix::e2e
