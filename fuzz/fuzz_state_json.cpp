// The state file. Two checks per input:
//  - read as a state file: for every text DecodeState accepts, encoding the
//    state and decoding that gives the same state, and encoding again gives
//    the same bytes (the written form is a fixed point);
//  - read as a state built from the fuzzer's bytes (any user names and
//    common names, any versions): what EncodeState writes, DecodeState reads
//    back equal, bytes that are not valid UTF-8 reading as U+FFFD.
// The written text is valid UTF-8 without control bytes or "<", ">", "&".

#include <fuzzer/FuzzedDataProvider.h>

#include "fuzz_check.h"
#include "store/state_json.h"
#include "util/utf8.h"

using vantrix::store::CryptoElement;
using vantrix::store::State;

namespace {

// text with each byte that is not part of valid UTF-8 replaced by U+FFFD.
std::string ValidUtf8(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size();) {
    vantrix::util::DecodedRune r = vantrix::util::DecodeRune(text, i);
    vantrix::util::AppendRune(out, r.rune);
    i += r.size;
  }
  return out;
}

void CheckWrittenForm(const std::string& encoded) {
  FUZZ_CHECK(vantrix::util::IsValidUTF8(encoded));
  for (unsigned char c : encoded) FUZZ_CHECK(c >= 0x20 && c != '<' && c != '>' && c != '&');
  FUZZ_CHECK(encoded.starts_with("{\"crypto_state_store\":{"));
  FUZZ_CHECK(encoded.ends_with("}}"));
}

void CheckFixedPoint(const State& state) {
  std::string encoded = vantrix::store::EncodeState(state);
  CheckWrittenForm(encoded);
  auto decoded = vantrix::store::DecodeState(encoded);
  FUZZ_CHECK(decoded.has_value());
  FUZZ_CHECK(*decoded == state);
  FUZZ_CHECK(vantrix::store::EncodeState(*decoded) == encoded);
}

State BuildState(FuzzedDataProvider& input) {
  State state;
  while (input.remaining_bytes() > 0) {
    std::string user = input.ConsumeRandomLengthString(64);
    CryptoElement element;
    element.CryptoVersion = input.ConsumeIntegral<int64_t>();
    element.CommonName = input.ConsumeRandomLengthString(64);
    state.CryptoStateStore[user] = element;
  }
  return state;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (auto decoded = vantrix::store::DecodeState(vantrix::fuzz::AsText(data, size))) {
    for (const auto& [user, element] : decoded->CryptoStateStore) {
      FUZZ_CHECK(vantrix::util::IsValidUTF8(user));
      FUZZ_CHECK(vantrix::util::IsValidUTF8(element.CommonName));
    }
    CheckFixedPoint(*decoded);
  }

  FuzzedDataProvider input(data, size);
  State built = BuildState(input);
  std::string encoded = vantrix::store::EncodeState(built);
  CheckWrittenForm(encoded);
  // Users are written in byte order of their raw names, so of two names that
  // read the same the later one wins, as with repeated members.
  State expected;
  for (const auto& [user, element] : built.CryptoStateStore)
    expected.CryptoStateStore[ValidUtf8(user)] = {element.CryptoVersion,
                                                  ValidUtf8(element.CommonName)};
  auto decoded = vantrix::store::DecodeState(encoded);
  FUZZ_CHECK(decoded.has_value());
  FUZZ_CHECK(*decoded == expected);
  return 0;
}
