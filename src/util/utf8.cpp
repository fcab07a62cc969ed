/*
 * Decodes and encodes UTF-8 one character at a time. DecodeRune is the single decoder, IsValidUTF8
 * walks a whole text with it, and AppendRune writes code points back as bytes.
 */
#include "util/utf8.h"

namespace vantrix::util {

bool IsValidUTF8(std::string_view text) {
  for (size_t pos = 0; pos < text.size();) {
    DecodedRune decoded = DecodeRune(text, pos);
    // A real U+FFFD in the text decodes with size 3, so only a size-1 result marks an invalid
    // byte.
    if (decoded.rune == kRuneError && decoded.size == 1) return false;
    pos += decoded.size;
  }
  return true;
}

// Example: for E2 82 AC, need is 2 and rune starts at 0x02. It becomes 0x82 after the second byte
// and 0x20AC after the third, with size 3.
DecodedRune DecodeRune(std::string_view text, size_t pos) {
  auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
  const DecodedRune invalid{kRuneError, 1};
  unsigned char b0 = byte(pos);
  if (b0 < 0x80) return {b0, 1};

  size_t need;
  char32_t rune;
  unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
  // Lead bytes 0x80..0xC1 and 0xF5..0xFF fall to the else branch. These are continuation bytes,
  // overlong two-byte leads and leads past U+10FFFF.
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1, rune = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2, rune = b0 & 0x0F;
    if (b0 == 0xE0) lo = 0xA0;  // overlong
    if (b0 == 0xED) hi = 0x9F;  // surrogates
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3, rune = b0 & 0x07;
    if (b0 == 0xF0) lo = 0x90;  // overlong
    if (b0 == 0xF4) hi = 0x8F;  // above U+10FFFF
  } else {
    return invalid;
  }
  // pos + need is the index of the last byte, so it must be below text.size(). A cut-off sequence
  // yields one invalid byte, and the caller resumes at the next byte.
  if (pos + need >= text.size()) return invalid;  // truncated
  for (size_t i = 1; i <= need; ++i) {
    unsigned char b = byte(pos + i);
    unsigned char min = i == 1 ? lo : 0x80, max = i == 1 ? hi : 0xBF;
    if (b < min || b > max) return invalid;
    rune = (rune << 6) | (b & 0x3F);
  }
  return {rune, need + 1};
}

void AppendRune(std::string& out, char32_t rune) {
  // Values that UTF-8 text may not hold, surrogates and anything past U+10FFFF, are written as
  // U+FFFD instead.
  if (rune > 0x10FFFF || (rune >= 0xD800 && rune <= 0xDFFF)) rune = kRuneError;
  if (rune < 0x80) {
    out += static_cast<char>(rune);
  } else if (rune < 0x800) {
    out += static_cast<char>(0xC0 | (rune >> 6));
    out += static_cast<char>(0x80 | (rune & 0x3F));
  } else if (rune < 0x10000) {
    out += static_cast<char>(0xE0 | (rune >> 12));
    out += static_cast<char>(0x80 | ((rune >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (rune & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (rune >> 18));
    out += static_cast<char>(0x80 | ((rune >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((rune >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (rune & 0x3F));
  }
}

}  // namespace vantrix::util
