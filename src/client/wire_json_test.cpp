/*
 * Checks the two request encoders byte for byte, and checks DecodeSigningResponse against tables
 * of bodies that must either decode to given fields or fail with a non-empty message. Every table
 * loop sets SCOPED_TRACE so a failing case names its input, cut to 40 characters for the huge
 * bodies.
 */
#include "client/wire_json.h"

#include <gtest/gtest.h>

namespace vantrix::client {
namespace {

TEST(WireJsonTest, RegistrationBodyKeepsEveryMemberInOrder) {
  struct Case {
    api::HostRegistrationRequest request;
    std::string want;
  } cases[] = {
      {{"", "", ""}, R"({"host-id":"","password":"","private-ip":""})"},
      {{"host<1>", "p\"w\\", ""},
       R"({"host-id":"host\u003c1\u003e","password":"p\"w\\","private-ip":""})"},
      {{"h\xC3\xA9", "a&b\t", "10.0.0.7"},
       "{\"host-id\":\"h\xC3\xA9\",\"password\":\"a\\u0026b\\t\",\"private-ip\":\"10.0.0.7\"}"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(EncodeHostRegistration(c.request), c.want);
  }
}

TEST(WireJsonTest, SigningBodyCarriesThePemWithEscapedLineEnds) {
  // The raw-string expectation holds the two-character escapes \r and \n where the request holds
  // CR LF and LF.
  EXPECT_EQ(
      EncodeSigningRequest(
          {"-----BEGIN CERTIFICATE REQUEST-----\r\nMII+/=\n-----END CERTIFICATE REQUEST-----\n"}),
      R"({"csr":"-----BEGIN CERTIFICATE REQUEST-----\r\nMII+/=\n-----END CERTIFICATE REQUEST-----\n"})");
  EXPECT_EQ(EncodeSigningRequest({""}), R"({"csr":""})");
}

TEST(WireJsonTest, SigningAnswerDecodes) {
  // Among the cases, a key repeated in another letter case overwrites whichever came first, a null
  // after "r" keeps "r", and keys differing by an underscore or a trailing space match nothing.
  struct Case {
    std::string body;
    std::string cert, intermediate, root;
  } cases[] = {
      {"null", "", "", ""},
      {" \t\r\n null \n", "", "", ""},
      {"{}", "", "", ""},
      {R"({"signedCert":"c","intermediateCaCert":"i","rootCaCert":"r"})", "c", "i", "r"},
      {R"({"SignedCert":"c","INTERMEDIATECACERT":"i","rootcacert":"r"})", "c", "i", "r"},
      {R"({"signedCert":"first","SIGNEDCERT":"later"})", "later", "", ""},
      {R"({"SIGNEDCERT":"first","signedCert":"later"})", "later", "", ""},
      {R"({"signedCert":null,"rootCaCert":"r","rootCaCert":null})", "", "", "r"},
      {R"({"extra":1,"nested":{"signedCert":"no"},"list":[{"rootCaCert":"no"},[true,null]],"signedCert":"yes"})",
       "yes", "", ""},
      {R"({"signed_cert":"no","signedCert ":"no"})", "", "", ""},
      {R"({"signedCert":"line1\nline2 \u00e9 \ud83d\udd11 \/"})",
       "line1\nline2 \xC3\xA9 \xF0\x9F\x94\x91 /", "", ""},
      {"{\"signedCert\":\"a\xFF"
       "b\"}",
       "a\xEF\xBF\xBD"
       "b",
       "", ""},  // not UTF-8: U+FFFD
      {R"({"signedCert":"a\ud800b","rootCaCert":"\udc00"})",
       "a\xEF\xBF\xBD"
       "b",
       "", "\xEF\xBF\xBD"},                                   // lone surrogates: one U+FFFD each
      {R"({"\u017fignedCert":"folded"})", "folded", "", ""},  // long s folds to s
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    auto decoded = DecodeSigningResponse(c.body);
    ASSERT_TRUE(decoded) << decoded.error().message;
    EXPECT_EQ(decoded->Certificate, c.cert);
    EXPECT_EQ(decoded->IntermediateCertificate, c.intermediate);
    EXPECT_EQ(decoded->RootCertificate, c.root);
  }
}

TEST(WireJsonTest, SigningAnswerThatDoesNotDecodeFails) {
  // A NUL after a complete object must still fail. The 100000-bracket bodies, closed or not, fail
  // at the first bracket, because a root array is refused before any nesting is read.
  const std::string cases[] = {
      "",
      "   ",
      "[]",
      "\"text\"",
      "12",
      "true",
      "{",
      R"({"signedCert":"c"} {})",
      R"({"signedCert":"c"}x)",
      R"({"signedCert":1})",
      R"({"rootcacert":false})",
      R"({"intermediateCaCert":{}})",
      R"({"signedCert":["c"]})",
      R"({"signedCert":'c'})",
      std::string("{\"signedCert\":\"c\"}\0", 19),
      std::string(100000, '['),
      std::string(100000, '[') + std::string(100000, ']'),
  };
  for (const std::string& body : cases) {
    SCOPED_TRACE(body.substr(0, 40));
    auto decoded = DecodeSigningResponse(body);
    ASSERT_FALSE(decoded);
    EXPECT_FALSE(decoded.error().message.empty());
  }
}

TEST(WireJsonTest, DeepNestingInsideAnIgnoredMemberIsRead) {
  // Unlike the failing bracket bodies, 50000 nested arrays under an ignored key are only counted
  // through, and the member after them is still read.
  std::string body =
      R"({"extra":)" + std::string(50000, '[') + std::string(50000, ']') + R"(,"rootCaCert":"r"})";
  auto decoded = DecodeSigningResponse(body);
  ASSERT_TRUE(decoded) << decoded.error().message;
  EXPECT_EQ(decoded->RootCertificate, "r");
}

}  // namespace
}  // namespace vantrix::client
