#pragma once
// UTF-8 decoding with the strict rules of the JSON and log writers: an
// invalid, overlong, surrogate or truncated sequence decodes as one invalid
// byte, so callers can replace or escape it byte by byte.

#include <cstddef>
#include <string>
#include <string_view>

namespace vantrix::util {

inline constexpr char32_t kRuneError = 0xFFFD;

struct DecodedRune {
  char32_t rune;  // kRuneError with size 1 for an invalid byte
  size_t size;    // bytes consumed, at least 1
};

// Decodes the character starting at text[pos]; pos must be < text.size().
DecodedRune DecodeRune(std::string_view text, size_t pos);

// Whether text is valid UTF-8 by the rules of DecodeRune.
bool IsValidUTF8(std::string_view text);

// Appends the UTF-8 encoding of rune (kRuneError for invalid values).
void AppendRune(std::string& out, char32_t rune);

}  // namespace vantrix::util
