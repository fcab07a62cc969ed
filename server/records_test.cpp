/*
 * Tests of Records against a fresh temporary directory per test: persistence across a reopen, the
 * three revocation outcomes, re-registration of a host, refusal to load damaged files, and that a
 * failed save leaves memory unchanged. Failed saves are forced by putting a directory where a
 * record file goes.
 */
#include "server/records.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "support/temp_dir.h"

namespace vantrix::server {
namespace {

using test_support::ReadFile;
using test_support::TempDir;

// A certificate record that is valid by default; only serial and cert_id vary between tests.
CertificateRecord Certificate(std::string serial, std::string cert_id) {
  return {.serial = std::move(serial),
          .cert_id = std::move(cert_id),
          .subject = "CN=node7,OU=0,L=svc1,ST=Sweden,C=SE",
          .not_before = "2030-01-01T00:00:00Z",
          .not_after = "2031-01-01T00:00:00Z",
          .issued_at = "2030-01-01T00:00:00Z",
          .revoked_at = ""};
}

struct RecordsFixture : ::testing::Test {
  TempDir tmp = TempDir::Create().value();
  // Each call loads the fixture's directory anew, so a second call sees only what was saved to
  // disk.
  Records Open() {
    auto records = Records::Open(tmp.path());
    EXPECT_TRUE(records) << records.error().message;
    return std::move(records.value());
  }
};

TEST_F(RecordsFixture, EverythingSurvivesAReopen) {
  Records records = Open();
  // Positional order is host_id, private_ip, password_hash, registered_at, updated_at.
  ASSERT_TRUE(records.RegisterHost({"host-1", "10.0.0.1", "hash", "t1", "t1"}));
  ASSERT_TRUE(records.AddCertificate(Certificate("AA", "node7__svc1__0")));
  ASSERT_TRUE(records.AddCertificate(Certificate("BB", "node7__svc1__1")));
  ASSERT_EQ(records.Revoke("node7__svc1__0", "t2").value(), RevokeOutcome::kRevoked);

  Records reopened = Open();
  ASSERT_EQ(reopened.hosts().size(), 1u);
  EXPECT_EQ(reopened.hosts()[0].private_ip, "10.0.0.1");
  ASSERT_EQ(reopened.certificates().size(), 2u);
  // Records come back in insertion order, so index 0 is AA, the revoked one.
  EXPECT_EQ(reopened.certificates()[0].revoked_at, "t2");
  EXPECT_EQ(reopened.certificates()[1].revoked_at, "");
  ASSERT_EQ(reopened.revocations().size(), 1u);
  EXPECT_EQ(reopened.revocations()[0].serials, std::vector<std::string>{"AA"});
  EXPECT_TRUE(reopened.SerialUsed("BB"));
  EXPECT_FALSE(reopened.SerialUsed("CC"));
  // The revoked state comes from certificates.json alone, so a second revoke after the reopen
  // finds nothing left to revoke.
  EXPECT_EQ(reopened.Revoke("node7__svc1__0", "t3").value(), RevokeOutcome::kAlreadyRevoked);

  struct stat st {};
  ASSERT_EQ(stat(tmp.Join("hosts.json").c_str(), &st), 0);
  // Record files are written readable and writable by the owner only.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(RecordsFixture, RevocationOutcomes) {
  Records records = Open();
  ASSERT_TRUE(records.AddCertificate(Certificate("AA", "node7__svc1__0")));
  struct Step {
    const char* cert_id;
    RevokeOutcome outcome;
    size_t revocations;
  } steps[] = {
      {"node7__svc1__9", RevokeOutcome::kUnknown, 0},
      {"node7__svc1__0", RevokeOutcome::kRevoked, 1},
      {"node7__svc1__0", RevokeOutcome::kAlreadyRevoked, 1},
      {"NODE7__svc1__0", RevokeOutcome::kUnknown, 1},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.cert_id);
    EXPECT_EQ(records.Revoke(s.cert_id, "t").value(), s.outcome);
    EXPECT_EQ(records.revocations().size(), s.revocations);
  }
  // The same identifier issued again (a re-signed version) is revocable
  // again, and only the new certificate is named.
  ASSERT_TRUE(records.AddCertificate(Certificate("BB", "node7__svc1__0")));
  EXPECT_EQ(records.Revoke("node7__svc1__0", "t").value(), RevokeOutcome::kRevoked);
  EXPECT_EQ(records.revocations().back().serials, std::vector<std::string>{"BB"});
}

TEST_F(RecordsFixture, ARegistrationAgainReplacesTheHostKeepingItsFirstTime) {
  Records records = Open();
  ASSERT_TRUE(records.RegisterHost({"host-1", "10.0.0.1", "h1", "t1", "t1"}));
  ASSERT_TRUE(records.RegisterHost({"host-2", "10.0.0.2", "h2", "t2", "t2"}));
  ASSERT_TRUE(records.RegisterHost({"host-1", "10.0.0.9", "h3", "t3", "t3"}));
  ASSERT_EQ(records.hosts().size(), 2u);
  EXPECT_EQ(records.hosts()[0].private_ip, "10.0.0.9");
  EXPECT_EQ(records.hosts()[0].registered_at, "t1");
  EXPECT_EQ(records.hosts()[0].updated_at, "t3");
}

TEST_F(RecordsFixture, ADamagedFileStopsTheOpenAndIsLeftAlone) {
  for (const char* content :
       {"{", "[]", "{\"certificates\":{}}", "{\"certificates\":[{\"serial\":1}]}"}) {
    SCOPED_TRACE(content);
    ASSERT_TRUE(tmp.WriteFile("certificates.json", content));
    auto records = Records::Open(tmp.path());
    ASSERT_FALSE(records);
    EXPECT_NE(records.error().message.find("certificates.json"), std::string::npos);
    // Open only reads, so the damaged text is still byte for byte what was written.
    EXPECT_EQ(ReadFile(tmp.Join("certificates.json")).value(), content);
  }
}

TEST_F(RecordsFixture, AFailedSaveLeavesMemoryAsTheDiskHasIt) {
  Records records = Open();
  ASSERT_TRUE(records.AddCertificate(Certificate("AA", "node7__svc1__0")));
  // A directory in the file's place makes the rename fail, even for root.
  ASSERT_EQ(unlink(tmp.Join("certificates.json").c_str()), 0);
  ASSERT_EQ(mkdir(tmp.Join("certificates.json").c_str(), 0700), 0);
  EXPECT_FALSE(records.AddCertificate(Certificate("BB", "node7__svc1__1")));
  // The failed append is not in memory either.
  EXPECT_FALSE(records.SerialUsed("BB"));
  ASSERT_TRUE(tmp.WriteFile("revocations.json/x", ""));  // makes revocations.json a directory
  // Revoke saves revocations.json first, so it fails before certificates.json is touched, and
  // neither vector changes.
  EXPECT_FALSE(records.Revoke("node7__svc1__0", "t"));
  EXPECT_EQ(records.certificates()[0].revoked_at, "");
  EXPECT_TRUE(records.revocations().empty());
}

}  // namespace
}  // namespace vantrix::server
