// The signing answer of the server. Beyond not crashing:
//  - an accepted body gives texts in valid UTF-8, and writing them back as
//    an object with the three members reads back the same record;
//  - white space around the body changes nothing, accepted or not;
//  - the input taken as the inside of a JSON string reads the same here as
//    in the state file's reader: both accept it or both refuse it, and
//    accepted, both give the same text.

#include "client/wire_json.h"
#include "fuzz_check.h"
#include "store/state_json.h"
#include "util/json_writer.h"
#include "util/utf8.h"

using vantrix::api::CertificateSigningHTTPResponse;
using vantrix::client::DecodeSigningResponse;

namespace {

bool Same(const CertificateSigningHTTPResponse& a, const CertificateSigningHTTPResponse& b) {
  return a.Certificate == b.Certificate && a.IntermediateCertificate == b.IntermediateCertificate &&
         a.RootCertificate == b.RootCertificate;
}

std::string Encode(const CertificateSigningHTTPResponse& record) {
  std::string json = "{\"signedCert\":";
  vantrix::util::AppendJSONString(json, record.Certificate);
  json += ",\"intermediateCaCert\":";
  vantrix::util::AppendJSONString(json, record.IntermediateCertificate);
  json += ",\"rootCaCert\":";
  vantrix::util::AppendJSONString(json, record.RootCertificate);
  return json + "}";
}

// True when a quote in text would end the string it is put in.
bool HasUnescapedQuote(std::string_view text) {
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\')
      ++i;
    else if (text[i] == '"')
      return true;
  }
  return false;
}

void CheckStringAgreesWithStateReader(std::string_view inside) {
  if (HasUnescapedQuote(inside)) return;
  std::string raw(inside);
  auto signing = DecodeSigningResponse("{\"signedCert\":\"" + raw + "\"}");
  auto state = vantrix::store::DecodeState("{\"crypto_state_store\":{\"u\":{\"common_name\":\"" +
                                           raw + "\"}}}");
  FUZZ_CHECK(signing.has_value() == state.has_value());
  if (signing) FUZZ_CHECK(signing->Certificate == state->CryptoStateStore.at("u").CommonName);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view body = vantrix::fuzz::AsText(data, size);
  auto record = DecodeSigningResponse(body);

  auto spaced = DecodeSigningResponse(" \t\r\n" + std::string(body) + "\n ");
  FUZZ_CHECK(spaced.has_value() == record.has_value());
  if (record) FUZZ_CHECK(Same(*spaced, *record));

  if (record) {
    FUZZ_CHECK(vantrix::util::IsValidUTF8(record->Certificate));
    FUZZ_CHECK(vantrix::util::IsValidUTF8(record->IntermediateCertificate));
    FUZZ_CHECK(vantrix::util::IsValidUTF8(record->RootCertificate));
    auto again = DecodeSigningResponse(Encode(*record));
    FUZZ_CHECK(again.has_value());
    FUZZ_CHECK(Same(*again, *record));
  }

  CheckStringAgreesWithStateReader(body);
  return 0;
}
