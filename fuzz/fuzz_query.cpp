// Query and form encoding, as the login body and the revocation query use
// them. Beyond not crashing:
//  - for every query ParseQuery accepts, EncodeForm of its values parses
//    back to the same values, and the encoding is a fixed point;
//  - for values built from the fuzzer's bytes (any keys and values),
//    ParseQuery(EncodeForm(v)) gives v back, and the encoding holds only
//    unreserved bytes, "+", "%XX", "=" and "&";
//  - the input taken as a URL: AddQueryValue fails exactly when its query
//    does not parse, and otherwise adds the value after the key's others,
//    keeps every other part of the URL, and gives a URL that parses back.

#include <fuzzer/FuzzedDataProvider.h>

#include "client/url.h"
#include "fuzz_check.h"

using vantrix::client::EncodeForm;
using vantrix::client::FormValues;
using vantrix::client::ParseQuery;

namespace {

bool IsHexDigit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F');
}

void CheckEncoding(const std::string& encoded) {
  for (size_t i = 0; i < encoded.size(); ++i) {
    char c = encoded[i];
    bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                      c == '-' || c == '_' || c == '.' || c == '~';
    if (c == '%') {
      FUZZ_CHECK(i + 2 < encoded.size() && IsHexDigit(encoded[i + 1]) &&
                 IsHexDigit(encoded[i + 2]));
      i += 2;
    } else {
      FUZZ_CHECK(unreserved || c == '+' || c == '=' || c == '&');
    }
  }
}

void CheckRoundTrip(const FormValues& values) {
  std::string encoded = EncodeForm(values);
  CheckEncoding(encoded);
  auto parsed = ParseQuery(encoded);
  FUZZ_CHECK(parsed.has_value());
  FUZZ_CHECK(*parsed == values);
  FUZZ_CHECK(EncodeForm(*parsed) == encoded);
}

void CheckAddQueryValue(std::string_view text) {
  auto url = vantrix::client::ParseUrl(text);
  if (!url) return;
  auto before = ParseQuery(url->query.value_or(""));
  auto added = vantrix::client::AddQueryValue(*url, "certId", "cn__alice & bob__0");
  FUZZ_CHECK(added.has_value() == before.has_value());
  if (!added) return;
  (*before)["certId"].push_back("cn__alice & bob__0");
  auto after = ParseQuery(*added->query);
  FUZZ_CHECK(after.has_value());
  FUZZ_CHECK(*after == *before);
  vantrix::client::Url rest = *added;
  rest.query = url->query;
  FUZZ_CHECK(rest == *url);
  auto reparsed = vantrix::client::ParseUrl(added->String());
  FUZZ_CHECK(reparsed.has_value());
  FUZZ_CHECK(*reparsed == *added);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text = vantrix::fuzz::AsText(data, size);
  if (auto values = ParseQuery(text)) CheckRoundTrip(*values);
  CheckAddQueryValue(text);

  FuzzedDataProvider input(data, size);
  FormValues built;
  while (input.remaining_bytes() > 0) {
    std::string key = input.ConsumeRandomLengthString(32);
    built[key].push_back(input.ConsumeRandomLengthString(32));
  }
  CheckRoundTrip(built);
  return 0;
}
