#include "server/ca.h"

#include <gtest/gtest.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>
#include <sys/stat.h>

#include <set>

#include "server/openssl_cli.h"
#include "support/process.h"
#include "support/temp_dir.h"

namespace vantrix::server {
namespace {

using test_support::ReadFile;
using test_support::TempDir;

struct CaFixture : ::testing::Test {
  TempDir tmp = TempDir::Create().value();
  std::string dir = tmp.Join("ca");

  CertificateAuthority Open() {
    auto ca = CertificateAuthority::Open(dir);
    EXPECT_TRUE(ca) << ca.error().message;
    return std::move(ca.value());
  }
};

mode_t ModeOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

TEST_F(CaFixture, FirstStartMakesAChainThatARestartReuses) {
  CertificateAuthority first = Open();
  EXPECT_EQ(first.made(),
            (std::vector<std::string>{"root CA", "intermediate CA", "TLS certificate"}));
  const CaPaths& p = first.paths();
  EXPECT_EQ(ModeOf(dir), 0700u);
  for (const auto& key : {p.root_key, p.intermediate_key, p.tls_key}) EXPECT_EQ(ModeOf(key), 0600u);

  // The served chain holds the intermediate, so clients need only the root.
  std::string chain = ReadFile(p.tls_chain).value();
  std::string leaf = chain.substr(0, chain.find("-----END CERTIFICATE-----\n") + 26);
  EXPECT_EQ(chain.substr(leaf.size()), first.intermediate_pem());
  auto verified =
      testing::OpensslVerify(tmp.path(), first.root_pem(), first.intermediate_pem(), leaf);
  EXPECT_TRUE(verified) << verified.error().message;
  CertPtr tls = CertificateFromPem(leaf).value();
  EXPECT_EQ(X509_check_ip_asc(tls.get(), "127.0.0.1", 0), 1);
  EXPECT_EQ(X509_check_host(tls.get(), "localhost", 0, 0, nullptr), 1);

  CertificateAuthority second = Open();
  EXPECT_TRUE(second.made().empty());
  EXPECT_EQ(second.root_pem(), first.root_pem());
  EXPECT_EQ(second.intermediate_pem(), first.intermediate_pem());
  EXPECT_EQ(ReadFile(p.tls_chain).value(), chain);
}

TEST_F(CaFixture, ATlsCertificateFromAnotherCaIsReplaced) {
  CertificateAuthority ca = Open();
  TempDir other_tmp = TempDir::Create().value();
  CertificateAuthority other = CertificateAuthority::Open(other_tmp.Join("ca")).value();
  ASSERT_TRUE(
      test_support::WriteFile(ca.paths().tls_chain, ReadFile(other.paths().tls_chain).value()));
  ASSERT_TRUE(test_support::WriteFile(ca.paths().tls_key, ReadFile(other.paths().tls_key).value()));

  CertificateAuthority reopened = Open();
  EXPECT_EQ(reopened.made(), std::vector<std::string>{"TLS certificate"});
  EXPECT_EQ(reopened.root_pem(), ca.root_pem());
  std::string chain = ReadFile(ca.paths().tls_chain).value();
  EXPECT_TRUE(testing::OpensslVerify(tmp.path(), ca.root_pem(), ca.intermediate_pem(), chain));
}

TEST_F(CaFixture, ADamagedCaIsReportedNotReplaced) {
  CertificateAuthority ca = Open();
  TempDir other_tmp = TempDir::Create().value();
  CertificateAuthority other = CertificateAuthority::Open(other_tmp.Join("ca")).value();
  std::string root_key = ReadFile(ca.paths().root_key).value();

  struct Case {
    const char* name;
    std::string path;
    std::string content;  // empty: the file is removed
  } cases[] = {
      {"key of another CA", ca.paths().root_key, ReadFile(other.paths().root_key).value()},
      {"key missing", ca.paths().root_key, ""},
      {"garbage certificate", ca.paths().intermediate_cert, "not a certificate\n"},
      {"intermediate of another root", ca.paths().intermediate_cert,
       ReadFile(other.paths().intermediate_cert).value()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string saved = ReadFile(c.path).value();
    if (c.content.empty()) {
      ASSERT_EQ(unlink(c.path.c_str()), 0);
    } else {
      ASSERT_TRUE(test_support::WriteFile(c.path, c.content, 0600));
    }
    auto reopened = CertificateAuthority::Open(dir);
    ASSERT_FALSE(reopened);
    EXPECT_NE(reopened.error().message.find(dir), std::string::npos) << reopened.error().message;
    EXPECT_EQ(ReadFile(ca.paths().root_cert).value(), ca.root_pem());
    ASSERT_TRUE(test_support::WriteFile(c.path, saved, 0600));
  }
  EXPECT_TRUE(Open().made().empty());
}

TEST_F(CaFixture, IssuesTheRequestedSubjectUnderTheIntermediate) {
  CertificateAuthority ca = Open();
  struct Case {
    const char* subject;
    const char* cert_id;
    const char* openssl_subject;
  } cases[] = {
      {"/C=SE/ST=Sweden/L=svc1/OU=0/CN=node7", "node7__svc1__0",
       "subject=C = SE, ST = Sweden, L = svc1, OU = 0, CN = node7\n"},
      {"/C=SE/ST=Sweden/L=svc_etl/OU=12", "__svc_etl__12",
       "subject=C = SE, ST = Sweden, L = svc_etl, OU = 12\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.subject);
    auto csr = testing::OpensslRequest(tmp.path(), c.subject);
    ASSERT_TRUE(csr) << csr.error().message;
    auto request = ParseSigningRequest(*csr);
    ASSERT_TRUE(request) << request.error().message;
    std::string serial = NewSerial().value();
    auto issued = ca.Issue(request->get(), serial, 30);
    ASSERT_TRUE(issued) << issued.error().message;

    EXPECT_EQ(issued->cert_id, c.cert_id);
    EXPECT_EQ(issued->serial, serial);
    auto verified =
        testing::OpensslVerify(tmp.path(), ca.root_pem(), ca.intermediate_pem(), issued->pem);
    EXPECT_TRUE(verified) << verified.error().message;
    EXPECT_EQ(testing::OpensslSubject(tmp.path(), issued->pem).value(), c.openssl_subject);

    CertPtr cert = CertificateFromPem(issued->pem).value();
    EXPECT_EQ(X509_get_ext_by_NID(cert.get(), NID_subject_alt_name, -1), -1);
    int days = 0, seconds = 0;
    ASSERT_EQ(ASN1_TIME_diff(&days, &seconds, X509_get0_notBefore(cert.get()),
                             X509_get0_notAfter(cert.get())),
              1);
    EXPECT_EQ(days, 30);
    EXPECT_EQ(X509_get_extension_flags(cert.get()) & EXFLAG_CA, 0u);
  }
}

TEST_F(CaFixture, RequestExtensionsAreNotCopied) {
  CertificateAuthority ca = Open();
  // A request asking to be a CA must not get a CA certificate.
  ASSERT_TRUE(test_support::WriteFile(tmp.Join("ext.cnf"),
                                      "[req]\ndistinguished_name=dn\nreq_extensions=ext\n[dn]\n"
                                      "[ext]\nbasicConstraints=critical,CA:TRUE\n"));
  test_support::ProcessSpec plan;
  plan.argv = {"/usr/bin/openssl", "req",     "-new", "-newkey", "rsa:2048",
               "-nodes",           "-keyout", "k",    "-subj",   "/CN=evil",
               "-config",          "ext.cnf", "-out", "ext.csr"};
  plan.cwd = tmp.path();
  ASSERT_EQ(test_support::RunProcess(plan).value().exit_status, 0);
  auto request = ParseSigningRequest(ReadFile(tmp.Join("ext.csr")).value()).value();
  auto issued = ca.Issue(request.get(), NewSerial().value(), 1).value();
  CertPtr cert = CertificateFromPem(issued.pem).value();
  EXPECT_EQ(X509_get_extension_flags(cert.get()) & EXFLAG_CA, 0u);
  EXPECT_EQ(X509_check_ca(cert.get()), 0);
}

TEST_F(CaFixture, BadRequestsAreRefused) {
  std::string csr = testing::OpensslRequest(tmp.path(), "/CN=x").value();
  RequestPtr tampered = ParseSigningRequest(csr).value();
  const ASN1_BIT_STRING* signature = nullptr;
  X509_REQ_get0_signature(tampered.get(), &signature, nullptr);
  const_cast<ASN1_BIT_STRING*>(signature)->data[10] ^= 0x01;
  std::string tampered_pem;
  {
    BIO* bio = BIO_new(BIO_s_mem());
    PEM_write_bio_X509_REQ(bio, tampered.get());
    char* data = nullptr;
    long size = BIO_get_mem_data(bio, &data);
    tampered_pem.assign(data, static_cast<size_t>(size));
    BIO_free(bio);
  }
  for (const std::string& bad :
       {std::string(""), std::string("hello"), csr.substr(0, csr.size() / 2), tampered_pem}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(ParseSigningRequest(bad));
  }
}

TEST(NewSerial, IsPositive128BitHexAndDoesNotRepeat) {
  std::set<std::string> seen;
  for (int i = 0; i < 1000; ++i) {
    std::string serial = NewSerial().value();
    ASSERT_EQ(serial.size(), 32u);
    EXPECT_NE(std::string("4567").find(serial[0]), std::string::npos) << serial;
    EXPECT_TRUE(seen.insert(serial).second);
  }
}

}  // namespace
}  // namespace vantrix::server
