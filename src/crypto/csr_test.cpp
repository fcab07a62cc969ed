// Requests are checked with OpenSSL's own parser and verifier: the bytes
// our code produced are read back, never compared with a second encoder.

#include <gtest/gtest.h>
#include <openssl/asn1.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/x509.h>

#include <vector>

#include "crypto/crypto_test_support.h"
#include "crypto/x509.h"

namespace vantrix::crypto {
namespace {

struct NameEntry {
  int nid;
  int type;  // the ASN.1 tag read from the DER
  std::string value;
  bool operator==(const NameEntry&) const = default;
};

void PrintTo(const NameEntry& entry, std::ostream* out) {
  *out << OBJ_nid2sn(entry.nid) << " tag " << entry.type << " \"" << entry.value << "\"";
}

// The subject's entries in DER order; each must sit in its own RDN.
std::vector<NameEntry> SubjectEntries(X509_REQ* req) {
  std::vector<NameEntry> entries;
  const X509_NAME* name = X509_REQ_get_subject_name(req);
  for (int i = 0; i < X509_NAME_entry_count(name); ++i) {
    const X509_NAME_ENTRY* entry = X509_NAME_get_entry(name, i);
    EXPECT_EQ(X509_NAME_ENTRY_set(entry), i) << "entries share an RDN";
    const ASN1_STRING* data = X509_NAME_ENTRY_get_data(entry);
    entries.push_back({OBJ_obj2nid(X509_NAME_ENTRY_get_object(entry)), ASN1_STRING_type(data),
                       std::string(reinterpret_cast<const char*>(ASN1_STRING_get0_data(data)),
                                   static_cast<size_t>(ASN1_STRING_length(data)))});
  }
  return entries;
}

constexpr int PS = V_ASN1_PRINTABLESTRING;
constexpr int UTF8 = V_ASN1_UTF8STRING;

class CsrTest : public ::testing::Test {
 protected:
  void SetUp() override {
    material.CommonName = "node7";
    material.Username = "analyst";
    material.Version = 0;
    material.CSR.clear();
  }
  test::ReqPtr Request() {
    auto generated = material.GenerateCSR();
    EXPECT_TRUE(generated) << generated.error().message;
    auto req = test::ReadRequest(material.CSR);
    EXPECT_NE(req, nullptr) << material.CSR;
    return req;
  }

  X509& material = test::SharedMaterial();
};

TEST_F(CsrTest, IsAVerifiableRequestForTheRecordsKey) {
  auto req = Request();
  ASSERT_NE(req, nullptr);
  EVP_PKEY* key = X509_REQ_get0_pubkey(req.get());
  ASSERT_NE(key, nullptr);
  EXPECT_EQ(X509_REQ_verify(req.get(), key), 1);
  EXPECT_EQ(X509_REQ_get_version(req.get()), 0);
  EXPECT_EQ(X509_REQ_get_signature_nid(req.get()), NID_sha256WithRSAEncryption);
  const ASN1_BIT_STRING* signature = nullptr;
  X509_REQ_get0_signature(req.get(), &signature, nullptr);
  EXPECT_EQ(ASN1_STRING_length(signature), 256);
  EXPECT_EQ(X509_REQ_get_attr_count(req.get()), 0);
  STACK_OF(X509_EXTENSION)* extensions = X509_REQ_get_extensions(req.get());
  EXPECT_EQ(sk_X509_EXTENSION_num(extensions), 0);
  sk_X509_EXTENSION_pop_free(extensions, X509_EXTENSION_free);

  EXPECT_EQ(EVP_PKEY_get_base_id(key), EVP_PKEY_RSA);
  EXPECT_EQ(EVP_PKEY_get_bits(key), 2048);
  BIGNUM* exponent = nullptr;
  ASSERT_TRUE(EVP_PKEY_get_bn_param(key, OSSL_PKEY_PARAM_RSA_E, &exponent));
  EXPECT_EQ(BN_get_word(exponent), 65537u);
  BN_free(exponent);

  // The request's key is the one the record writes out, in both encodings.
  test::ScratchDir dir;
  material.CryptoDirectory = dir.path();
  ASSERT_TRUE(material.UpdateWithSignedCertificate({{}, "cert\n", "inter\n", "root\n"}));
  ASSERT_TRUE(material.StoreCertificates("pw"));
  for (const char* file : {"analyst_priv.pem", "analyst_priv.pem.rsa"}) {
    SCOPED_TRACE(file);
    auto stored = test::ReadPrivateKey(test::ReadText(dir.Join(file)));
    ASSERT_NE(stored, nullptr);
    EXPECT_EQ(EVP_PKEY_eq(stored.get(), key), 1);
  }
}

TEST_F(CsrTest, KeyHasTwoPrimesOfHalfTheModulus) {
  auto req = Request();
  ASSERT_NE(req, nullptr);
  test::ScratchDir dir;
  material.CryptoDirectory = dir.path();
  ASSERT_TRUE(material.UpdateWithSignedCertificate({{}, "c", "i", "r"}));
  ASSERT_TRUE(material.StoreCertificates(""));
  auto key = test::ReadPrivateKey(test::ReadText(dir.Join("analyst_priv.pem")));
  ASSERT_NE(key, nullptr);
  for (const char* factor : {OSSL_PKEY_PARAM_RSA_FACTOR1, OSSL_PKEY_PARAM_RSA_FACTOR2}) {
    BIGNUM* prime = nullptr;
    ASSERT_TRUE(EVP_PKEY_get_bn_param(key.get(), factor, &prime)) << factor;
    EXPECT_EQ(BN_num_bits(prime), 1024);
    BN_free(prime);
  }
  BIGNUM* third = nullptr;
  EXPECT_FALSE(EVP_PKEY_get_bn_param(key.get(), "rsa-factor3", &third));
  BN_free(third);
  EXPECT_EQ(EVP_PKEY_check(std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)>(
                               EVP_PKEY_CTX_new(key.get(), nullptr), &EVP_PKEY_CTX_free)
                               .get()),
            1);
}

TEST_F(CsrTest, SubjectNamesComeInOrderWithTheirStringTypes) {
  struct Case {
    std::string_view username;
    int64_t version;
    std::string_view commonName;
    int usernameType, commonNameType;
  } cases[] = {
      {"analyst", 0, "node7", PS, PS},
      {"svc_etl", 12, "host.example.com", UTF8, PS},
      {"a*b", -1, "a&b", UTF8, UTF8},
      {"O'Neil (ops) +1, a-b./:=?", 3, "x y", PS, PS},
      {"", 0, "n", PS, PS},  // empty locality stays, as an empty PrintableString
      {"j\u00f6rg", 0, "n\u00e4", UTF8, UTF8},
      {std::string_view("nul\0x", 5), 0, "n", UTF8, PS},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(std::string(c.username)));
    material.Username = std::string(c.username);
    material.Version = c.version;
    material.CommonName = std::string(c.commonName);
    auto req = Request();
    ASSERT_NE(req, nullptr);
    std::vector<NameEntry> expected = {
        {NID_countryName, PS, "SE"},
        {NID_stateOrProvinceName, PS, "Sweden"},
        {NID_localityName, c.usernameType, std::string(c.username)},
        {NID_organizationalUnitName, PS, std::to_string(c.version)},
        {NID_commonName, c.commonNameType, std::string(c.commonName)},
    };
    EXPECT_EQ(SubjectEntries(req.get()), expected);
  }
}

TEST_F(CsrTest, EmptyCommonNameLeavesFourNames) {
  material.CommonName.clear();
  material.Username.clear();
  auto req = Request();
  ASSERT_NE(req, nullptr);
  std::vector<NameEntry> expected = {
      {NID_countryName, PS, "SE"},
      {NID_stateOrProvinceName, PS, "Sweden"},
      {NID_localityName, PS, ""},
      {NID_organizationalUnitName, PS, "0"},
  };
  EXPECT_EQ(SubjectEntries(req.get()), expected);
}

// Walks the DER by hand for what the parsed form hides: the empty
// attributes as A0 00 at the end of certificationRequestInfo.
TEST_F(CsrTest, AttributesAreTheEmptyContextTag) {
  Request();
  test::PemBlock pem = test::ParsePem(material.CSR);
  const auto* p = reinterpret_cast<const unsigned char*>(pem.der.data());
  long length = 0;
  int tag = 0, cls = 0;
  ASSERT_EQ(ASN1_get_object(&p, &length, &tag, &cls, static_cast<long>(pem.der.size())),
            V_ASN1_CONSTRUCTED);
  ASSERT_EQ(tag, V_ASN1_SEQUENCE);
  const unsigned char* info = p;
  ASSERT_EQ(ASN1_get_object(&p, &length, &tag, &cls, length), V_ASN1_CONSTRUCTED);
  ASSERT_EQ(tag, V_ASN1_SEQUENCE);
  const unsigned char* infoEnd = p + length;
  ASSERT_GT(infoEnd - info, 2);
  EXPECT_EQ(infoEnd[-2], 0xA0);
  EXPECT_EQ(infoEnd[-1], 0x00);
}

TEST_F(CsrTest, PemHasSixtyFourColumnLinesAndAFinalLineFeed) {
  Request();
  const std::string& pem = material.CSR;
  const std::string header = "-----BEGIN CERTIFICATE REQUEST-----\n";
  const std::string footer = "-----END CERTIFICATE REQUEST-----\n";
  ASSERT_EQ(pem.compare(0, header.size(), header), 0) << pem;
  ASSERT_GE(pem.size(), header.size() + footer.size());
  ASSERT_EQ(pem.compare(pem.size() - footer.size(), footer.size(), footer), 0) << pem;
  std::string body = pem.substr(header.size(), pem.size() - header.size() - footer.size());
  std::vector<size_t> lengths;
  for (size_t pos = 0, end; pos < body.size(); pos = end + 1) {
    end = body.find('\n', pos);
    ASSERT_NE(end, std::string::npos);
    lengths.push_back(end - pos);
  }
  ASSERT_FALSE(lengths.empty());
  for (size_t i = 0; i + 1 < lengths.size(); ++i) EXPECT_EQ(lengths[i], 64u) << "line " << i;
  EXPECT_GT(lengths.back(), 0u);
  EXPECT_LE(lengths.back(), 64u);
  test::PemBlock block = test::ParsePem(pem);
  EXPECT_EQ(block.type, "CERTIFICATE REQUEST");
  EXPECT_EQ(block.header, "");
}

TEST_F(CsrTest, SameKeyAndFieldsGiveTheSameBytes) {
  ASSERT_TRUE(material.GenerateCSR());
  std::string first = material.CSR;
  ASSERT_TRUE(material.GenerateCSR());
  EXPECT_EQ(material.CSR, first);
  material.Version = 1;
  ASSERT_TRUE(material.GenerateCSR());
  EXPECT_NE(material.CSR, first);
}

TEST_F(CsrTest, ValuesThatAreNotUtf8AreRefused) {
  ASSERT_TRUE(material.GenerateCSR());
  const std::string earlier = material.CSR;
  struct Case {
    std::string username, commonName;
  } cases[] = {{"bad\xff", "node7"}, {"analyst", "\xc3"}, {"\xed\xa0\x80", ""}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.username + "/" + c.commonName));
    material.Username = c.username;
    material.CommonName = c.commonName;
    auto generated = material.GenerateCSR();
    ASSERT_FALSE(generated);
    EXPECT_EQ(generated.error().message, "asn1: string not valid UTF-8");
    EXPECT_EQ(material.CSR, earlier);
  }
}

TEST(GenerateCSR, NeedsAKeyPair) {
  X509 material;
  material.Username = "analyst";
  auto generated = material.GenerateCSR();
  ASSERT_FALSE(generated);
  EXPECT_EQ(generated.error().message, "You should generate a keypair before the CSR");
  EXPECT_EQ(material.CSR, "");
}

TEST(GenerateKeys, FailureIsLoggedAndSetsNothing) {
  auto conf = test::ConfigWithCryptoDir("/tmp");
  X509 material;
  material.KeySize = 16;  // below any size the generator accepts
  material.Conf = conf.get();
  test::LogCapture log;
  auto generated = material.GenerateKeys();
  std::string logged = log.Take();
  ASSERT_FALSE(generated);
  EXPECT_FALSE(generated.error().message.empty());
  EXPECT_NE(logged.find("Could not generate RSA keypair"), std::string::npos) << logged;
  EXPECT_EQ(material.CryptoDirectory, "");
  EXPECT_FALSE(material.GenerateCSR());
}

}  // namespace
}  // namespace vantrix::crypto
