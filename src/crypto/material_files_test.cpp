#include <gtest/gtest.h>
#include <openssl/x509.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

#include "crypto/crypto_test_support.h"
#include "crypto/x509.h"

namespace vantrix::crypto {
namespace {

const std::string kCertificate = "-----BEGIN CERTIFICATE-----\nCERT\n-----END CERTIFICATE-----\n";
const std::string kIntermediate = "-----BEGIN CERTIFICATE-----\nINTER\n-----END CERTIFICATE-----\n";
const std::string kRoot = "-----BEGIN CERTIFICATE-----\nROOT\n-----END CERTIFICATE-----\n";

const char* const kFileOrder[] = {
    "kivo_intermediate_ca.pem", "kivo_root_ca.pem", "svc1_priv.pem",
    "svc1_priv.pem.rsa",        "svc1_pub.pem",     "svc1_certificate_bundle.pem",
    "kivo_ca_bundle.pem",       "svc1__passwd",
};

// Restores the process's file-creation mask when a case changed it.
class UmaskGuard {
 public:
  explicit UmaskGuard(mode_t mask) : previous_(::umask(mask)) {}
  ~UmaskGuard() { ::umask(previous_); }

 private:
  mode_t previous_;
};

class MaterialFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    material.Username = "svc1";
    material.CryptoDirectory = dir.path();
    ASSERT_TRUE(material.UpdateWithSignedCertificate({{}, kCertificate, kIntermediate, kRoot}));
  }

  X509& material = test::SharedMaterial();
  test::ScratchDir dir;
};

TEST_F(MaterialFilesTest, WritesTheEightFiles) {
  ASSERT_TRUE(material.StoreCertificates("  s3cret pass\n"));

  EXPECT_EQ(test::ReadText(dir.Join("kivo_intermediate_ca.pem")), kIntermediate);
  EXPECT_EQ(test::ReadText(dir.Join("kivo_root_ca.pem")), kRoot);
  EXPECT_EQ(test::ReadText(dir.Join("svc1_pub.pem")), kCertificate);
  EXPECT_EQ(test::ReadText(dir.Join("svc1_certificate_bundle.pem")), kCertificate + kIntermediate);
  EXPECT_EQ(test::ReadText(dir.Join("kivo_ca_bundle.pem")),
            "Kivo Root CA\n===========\n" + kRoot + "Kivo Intermediate CA\n=============\n" +
                kIntermediate);
  EXPECT_EQ(test::ReadText(dir.Join("svc1__passwd")), "s3cret pass");
  for (const char* name : kFileOrder) EXPECT_EQ(test::FileMode(dir.Join(name)), 0750u) << name;
}

TEST_F(MaterialFilesTest, PrivateKeyFilesArePkcs8AndPkcs1OfTheSameKey) {
  ASSERT_TRUE(material.StoreCertificates("pw"));
  std::string pkcs8Text = test::ReadText(dir.Join("svc1_priv.pem"));
  std::string pkcs1Text = test::ReadText(dir.Join("svc1_priv.pem.rsa"));
  test::PemBlock pkcs8 = test::ParsePem(pkcs8Text);
  test::PemBlock pkcs1 = test::ParsePem(pkcs1Text);
  EXPECT_EQ(pkcs8.type, "PRIVATE KEY");
  EXPECT_EQ(pkcs1.type, "RSA PRIVATE KEY");
  EXPECT_EQ(pkcs8.header, "");
  EXPECT_EQ(pkcs1.header, "");
  for (const std::string* text : {&pkcs8Text, &pkcs1Text}) {
    EXPECT_EQ(text->back(), '\n');
    EXPECT_EQ(text->find("\n\n"), std::string::npos);
    EXPECT_EQ(text->find(":"), std::string::npos) << "PEM header fields";
  }

  // PrivateKeyInfo: version 0, rsaEncryption, no attributes, and the
  // PKCS #1 DER as its privateKey.
  const auto* p = reinterpret_cast<const unsigned char*>(pkcs8.der.data());
  PKCS8_PRIV_KEY_INFO* info =
      d2i_PKCS8_PRIV_KEY_INFO(nullptr, &p, static_cast<long>(pkcs8.der.size()));
  ASSERT_NE(info, nullptr);
  const ASN1_OBJECT* algorithm = nullptr;
  const unsigned char* inner = nullptr;
  int innerLength = 0;
  ASSERT_TRUE(PKCS8_pkey_get0(&algorithm, &inner, &innerLength, nullptr, info));
  EXPECT_EQ(OBJ_obj2nid(algorithm), NID_rsaEncryption);
  EXPECT_EQ(PKCS8_pkey_get0_attrs(info), nullptr);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(inner), static_cast<size_t>(innerLength)),
            pkcs1.der);
  PKCS8_PRIV_KEY_INFO_free(info);
  EXPECT_EQ(static_cast<unsigned char>(pkcs8.der[4]), 0x02);  // version INTEGER
  EXPECT_EQ(pkcs8.der.substr(4, 3), std::string("\x02\x01\x00", 3));

  auto fromPkcs8 = test::ReadPrivateKey(pkcs8Text);
  auto fromPkcs1 = test::ReadPrivateKey(pkcs1Text);
  ASSERT_NE(fromPkcs8, nullptr);
  ASSERT_NE(fromPkcs1, nullptr);
  EXPECT_EQ(EVP_PKEY_eq(fromPkcs8.get(), fromPkcs1.get()), 1);
  EXPECT_EQ(EVP_PKEY_get_bits(fromPkcs1.get()), 2048);
}

TEST_F(MaterialFilesTest, ModeIsExactly0750WhateverTheUmaskOrEarlierMode) {
  for (mode_t mask : {mode_t{077}, mode_t{022}, mode_t{0}}) {
    SCOPED_TRACE(mask);
    test::ScratchDir fresh;
    material.CryptoDirectory = fresh.path();
    // Files left by an earlier issue, with other modes and longer content.
    test::WriteText(fresh.Join("svc1_pub.pem"), std::string(4096, 'x'), 0644);
    test::WriteText(fresh.Join("svc1__passwd"), "old password, much longer", 0400);
    test::WriteText(fresh.Join("kivo_root_ca.pem"), "old", 04777);
    UmaskGuard guard(mask);
    ASSERT_TRUE(material.StoreCertificates("new"));
    for (const char* name : kFileOrder) EXPECT_EQ(test::FileMode(fresh.Join(name)), 0750u) << name;
    EXPECT_EQ(test::ReadText(fresh.Join("svc1_pub.pem")), kCertificate);
    EXPECT_EQ(test::ReadText(fresh.Join("svc1__passwd")), "new");
    EXPECT_EQ(test::ReadText(fresh.Join("kivo_root_ca.pem")), kRoot);
  }
}

TEST_F(MaterialFilesTest, CaBundleKeepsTextsAsReceived) {
  // A root CA without a final line feed runs into the second title.
  ASSERT_TRUE(material.UpdateWithSignedCertificate({{}, "C", "I\r\n", "R"}));
  ASSERT_TRUE(material.StoreCertificates("pw"));
  EXPECT_EQ(test::ReadText(dir.Join("kivo_ca_bundle.pem")),
            "Kivo Root CA\n===========\nRKivo Intermediate CA\n=============\nI\r\n");
  EXPECT_EQ(test::ReadText(dir.Join("svc1_certificate_bundle.pem")), "CI\r\n");
  EXPECT_EQ(test::ReadText(dir.Join("svc1_pub.pem")), "C");
}

TEST_F(MaterialFilesTest, PasswordIsStoredTrimmedWithoutLineEnd) {
  struct Case {
    std::string_view password, stored;
  } cases[] = {
      {"  secret  \n", "secret"},
      {" \t\n", ""},
      {"\u3000a b\u00a0", "a b"},
      {"", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.password));
    ASSERT_TRUE(material.StoreCertificates(c.password));
    EXPECT_EQ(test::ReadText(dir.Join("svc1__passwd")), c.stored);
  }
}

TEST_F(MaterialFilesTest, FileNamesFollowUsernameAndCleanedDirectory) {
  material.Username = "";
  material.CryptoDirectory = dir.path() + "//sub/..//";
  ASSERT_TRUE(material.StoreCertificates("pw"));
  for (const char* name : {"_priv.pem", "_priv.pem.rsa", "_pub.pem", "_certificate_bundle.pem",
                           "__passwd", "kivo_ca_bundle.pem"})
    EXPECT_EQ(access(dir.Join(name).c_str(), F_OK), 0) << name;
}

TEST_F(MaterialFilesTest, EmptyMaterialWritesNothing) {
  struct Case {
    std::string certificate, intermediate, root;
  } cases[] = {{"", "I", "R"}, {"C", "", "R"}, {"C", "I", ""}};
  for (const Case& c : cases) {
    ASSERT_TRUE(material.UpdateWithSignedCertificate({{}, c.certificate, c.intermediate, c.root}));
    test::LogCapture log;
    auto stored = material.StoreCertificates("pw");
    EXPECT_EQ(log.Take(), "");
    ASSERT_FALSE(stored);
    EXPECT_EQ(stored.error().message, "Cannot store empty Certificate material");
  }
  X509 keyless;
  keyless.CryptoDirectory = dir.path();
  ASSERT_TRUE(keyless.UpdateWithSignedCertificate({{}, "C", "I", "R"}));
  auto stored = keyless.StoreCertificates("pw");
  ASSERT_FALSE(stored);
  EXPECT_EQ(stored.error().message, "Cannot store empty Certificate material");
  EXPECT_EQ(access(dir.Join("kivo_intermediate_ca.pem").c_str(), F_OK), -1);
}

TEST_F(MaterialFilesTest, MissingDirectoryFailsAtTheFirstFile) {
  material.CryptoDirectory = dir.Join("absent/");
  const std::string path = dir.Join("absent/kivo_intermediate_ca.pem");
  test::LogCapture log;
  auto stored = material.StoreCertificates("pw");
  std::string logged = log.Take();
  ASSERT_FALSE(stored);
  EXPECT_EQ(stored.error().message, "open " + path + ": no such file or directory");
  EXPECT_NE(logged.find("Error writing Intermediate CA file"), std::string::npos) << logged;
  EXPECT_NE(logged.find("open " + path), std::string::npos) << logged;
  EXPECT_EQ(access(dir.Join("absent").c_str(), F_OK), -1) << "directory created";
}

// vantrix writes as root into directories users may own: a link planted at
// a material path must neither redirect the write nor the chmod.
TEST_F(MaterialFilesTest, SymbolicLinkAtAMaterialPathIsNotFollowed) {
  test::ScratchDir elsewhere;
  const std::string target = elsewhere.Join("precious");
  test::WriteText(target, "untouched", 0600);
  const std::string planted = dir.Join("svc1_pub.pem");
  ASSERT_EQ(symlink(target.c_str(), planted.c_str()), 0);

  test::LogCapture log;
  auto stored = material.StoreCertificates("pw");
  std::string logged = log.Take();
  ASSERT_FALSE(stored);
  EXPECT_EQ(stored.error().message, "open " + planted + ": too many levels of symbolic links");
  EXPECT_NE(logged.find("Error writing Certificate file"), std::string::npos) << logged;
  EXPECT_EQ(test::ReadText(target), "untouched");
  EXPECT_EQ(test::FileMode(target), 0600u);
  // Files before it are written, files after it are not.
  EXPECT_EQ(test::ReadText(dir.Join("svc1_priv.pem.rsa")).substr(0, 31),
            "-----BEGIN RSA PRIVATE KEY-----");
  EXPECT_EQ(access(dir.Join("svc1_certificate_bundle.pem").c_str(), F_OK), -1);
  EXPECT_EQ(access(dir.Join("svc1__passwd").c_str(), F_OK), -1);
}

}  // namespace
}  // namespace vantrix::crypto
