// The example keystore script run as vantrix runs it: the crypto directory
// and the user name as arguments, VANTRIX_PASSWORD as the whole environment,
// on material issued by the local CA.

#include <gtest/gtest.h>
#include <unistd.h>

#include "server/ca.h"
#include "server/openssl_cli.h"
#include "support/process.h"
#include "support/temp_dir.h"

namespace vantrix::server {
namespace {

using test_support::ProcessResult;
using test_support::ReadFile;
using test_support::TempDir;
using test_support::WriteFile;

constexpr const char* kPassword = "correct horse=battery";

struct KeystoreScriptFixture : ::testing::Test {
  TempDir tmp = TempDir::Create().value();
  std::string crypto = tmp.Join("crypto");
  bool has_keytool = access("/usr/bin/keytool", X_OK) == 0 || access("/bin/keytool", X_OK) == 0;

  void SetUp() override {
    ASSERT_TRUE(test_support::MakeDirs(crypto));
    CertificateAuthority ca = CertificateAuthority::Open(tmp.Join("ca")).value();
    std::string csr =
        testing::OpensslRequest(tmp.path(), "/C=SE/ST=Sweden/L=svc1/OU=0/CN=node7").value();
    auto request = ParseSigningRequest(csr).value();
    std::string cert = ca.Issue(request.get(), NewSerial().value(), 30).value().pem;
    // The files vantrix writes, named and composed as it does.
    const std::pair<const char*, std::string> files[] = {
        {"kivo_intermediate_ca.pem", ca.intermediate_pem()},
        {"kivo_root_ca.pem", ca.root_pem()},
        {"svc1_priv.pem", ReadFile(tmp.Join("user.key")).value()},
        {"svc1_pub.pem", cert},
        {"svc1_certificate_bundle.pem", cert + ca.intermediate_pem()},
        {"kivo_ca_bundle.pem", "Kivo Root CA\n===========\n" + ca.root_pem() +
                                   "Kivo Intermediate CA\n=============\n" + ca.intermediate_pem()},
    };
    for (const auto& [name, content] : files)
      ASSERT_TRUE(WriteFile(crypto + "/" + name, content, 0750));
  }

  ProcessResult RunScript(const std::string& user, const std::string& password = kPassword) {
    test_support::ProcessSpec plan;
    plan.argv = {EXAMPLE_KEYSTORE_SCRIPT, crypto, user};
    plan.env = {"VANTRIX_PASSWORD=" + password};
    return test_support::RunProcess(plan).value();
  }

  // Runs a program from /usr/bin with VANTRIX_PASSWORD set.
  ProcessResult Tool(std::vector<std::string> argv, const std::string& password = kPassword) {
    test_support::ProcessSpec plan;
    plan.argv = std::move(argv);
    plan.env = {"PATH=/usr/bin:/bin", "VANTRIX_PASSWORD=" + password};
    return test_support::RunProcess(plan).value();
  }
};

TEST_F(KeystoreScriptFixture, BuildsKeystoreAndTruststoreUnderThePassword) {
  for (int run = 0; run < 2; ++run) {  // the second run replaces the first's stores
    SCOPED_TRACE(run);
    ProcessResult result = RunScript("svc1");
    ASSERT_EQ(result.exit_status, 0) << result.out << result.err;
    EXPECT_EQ((result.out + result.err).find(kPassword), std::string::npos);
  }

  ProcessResult keystore = Tool({"/usr/bin/openssl", "pkcs12", "-in", crypto + "/svc1.p12",
                                 "-passin", "env:VANTRIX_PASSWORD", "-nodes"});
  ASSERT_EQ(keystore.exit_status, 0) << keystore.err;
  EXPECT_NE(keystore.out.find("-----BEGIN PRIVATE KEY-----"), std::string::npos);
  EXPECT_NE(keystore.out.find("subject=C = SE, ST = Sweden, L = svc1, OU = 0, CN = node7"),
            std::string::npos);
  EXPECT_NE(keystore.out.find("subject=O = Calderwyn Local, CN = Calderwyn Local Intermediate CA"),
            std::string::npos);
  EXPECT_NE(keystore.out.find("subject=O = Calderwyn Local, CN = Calderwyn Local Root CA"),
            std::string::npos);
  EXPECT_NE(Tool({"/usr/bin/openssl", "pkcs12", "-in", crypto + "/svc1.p12", "-passin",
                  "env:VANTRIX_PASSWORD", "-nodes"},
                 "wrong password")
                .exit_status,
            0);

  if (has_keytool) {
    ProcessResult list = Tool({"/usr/bin/keytool", "-list", "-keystore", crypto + "/truststore.jks",
                               "-storepass:env", "VANTRIX_PASSWORD"});
    ASSERT_EQ(list.exit_status, 0) << list.out << list.err;
    EXPECT_NE(list.out.find("kivo-root-ca"), std::string::npos);
    EXPECT_NE(list.out.find("kivo-intermediate-ca"), std::string::npos);
  } else {
    EXPECT_EQ(Tool({"/usr/bin/openssl", "pkcs12", "-in", crypto + "/truststore.p12", "-passin",
                    "env:VANTRIX_PASSWORD", "-nokeys"})
                  .exit_status,
              0);
  }
}

TEST_F(KeystoreScriptFixture, RefusesWhatItCannotUseAndWritesNothing) {
  ASSERT_EQ(unlink((crypto + "/kivo_ca_bundle.pem").c_str()), 0);
  ASSERT_TRUE(WriteFile(tmp.Join("alice_priv.pem"), "outside the crypto directory"));
  struct Case {
    const char* user;
    const char* message;
  } cases[] = {
      {"svc1", "missing"},
      {"../alice", "not a usable user name"},
      {"", "not a usable user name"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.user);
    ProcessResult result = RunScript(c.user);
    EXPECT_EQ(result.exit_status, 1);
    EXPECT_NE(result.err.find(c.message), std::string::npos) << result.err;
  }
  EXPECT_FALSE(ReadFile(crypto + "/svc1.p12"));
  EXPECT_FALSE(ReadFile(tmp.Join("alice.p12")));
}

}  // namespace
}  // namespace vantrix::server
