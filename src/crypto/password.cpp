// One forward pass over the runes finds the first and the last character
// that is not white space. Walking forward is enough for the right end too:
// white-space runes start with a byte that cannot continue an earlier
// sequence, so forward and backward decoding agree on them.

#include "crypto/password.h"

#include "util/utf8.h"

namespace vantrix::crypto {
namespace {

// The Unicode White_Space property.
bool IsWhiteSpace(char32_t rune) {
  switch (rune) {
    case U'\t':
    case U'\n':
    case U'\v':
    case U'\f':
    case U'\r':
    case U' ':
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      return rune >= 0x2000 && rune <= 0x200A;
  }
}

}  // namespace

std::string TrimWhiteSpace(std::string_view text) {
  size_t begin = text.size(), end = 0;
  for (size_t pos = 0; pos < text.size();) {
    util::DecodedRune decoded = util::DecodeRune(text, pos);
    if (!IsWhiteSpace(decoded.rune)) {
      if (begin == text.size()) begin = pos;
      end = pos + decoded.size;
    }
    pos += decoded.size;
  }
  return begin < end ? std::string(text.substr(begin, end - begin)) : std::string();
}

}  // namespace vantrix::crypto
