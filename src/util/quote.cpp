// Quoting as Go's strconv.Quote does it, because the log lines and the %q
// messages are read by tools written against that exact form.
//
// Printable characters: ASCII 0x20..0x7E, and beyond ASCII the letters,
// marks, numbers, punctuation and symbols. There is no Unicode table in our
// dependencies, so glibc's iswgraph_l in its built-in C.UTF-8 locale (glibc
// 2.35 and later) does most of the work. It agrees with that rule on
// controls, surrogates, unassigned code points and most spaces, but it counts
// three kinds of characters as graphic that must be escaped:
//   - format characters: soft hyphen U+00AD, zero-width space U+200B, the
//     bidi controls, U+FEFF, the Arabic number signs and the like;
//   - private use: U+E000..U+F8FF and planes 15 and 16;
//   - the no-break spaces U+00A0, U+2007 and U+202F.
// kNotPrintable lists them (and the neighbouring space separators for good
// measure). With glibc 2.36 the result agrees with the Unicode 14 categories
// on every code point. Code points assigned after the Unicode version of the installed
// glibc read as unassigned and are escaped; that only makes a line longer,
// never ambiguous. Without the locale every non-ASCII character is escaped.

#include "util/quote.h"

#include <locale.h>
#include <wctype.h>

#include <algorithm>
#include <iterator>

#include "util/utf8.h"

namespace vantrix::util {
namespace {

constexpr char kHexDigits[] = "0123456789abcdef";

struct RuneRange {
  char32_t first, last;
};

// Sorted, disjoint; see the notes at the top of the file.
constexpr RuneRange kNotPrintable[] = {
    {0x00A0, 0x00A0},    {0x00AD, 0x00AD},   {0x0600, 0x0605},   {0x061C, 0x061C},
    {0x06DD, 0x06DD},    {0x070F, 0x070F},   {0x0890, 0x0891},   {0x08E2, 0x08E2},
    {0x1680, 0x1680},    {0x180E, 0x180E},   {0x2000, 0x200F},   {0x2028, 0x202F},
    {0x205F, 0x206F},    {0x3000, 0x3000},   {0xE000, 0xF8FF},   {0xFEFF, 0xFEFF},
    {0xFFF9, 0xFFFB},    {0x110BD, 0x110BD}, {0x110CD, 0x110CD}, {0x13430, 0x1343F},
    {0x1BCA0, 0x1BCA3},  {0x1D173, 0x1D17A}, {0xE0001, 0xE0001}, {0xE0020, 0xE007F},
    {0xF0000, 0x10FFFF},
};

bool IsExcluded(char32_t rune) {
  auto it = std::upper_bound(std::begin(kNotPrintable), std::end(kNotPrintable), rune,
                             [](char32_t r, const RuneRange& range) { return r < range.first; });
  return it != std::begin(kNotPrintable) && rune <= std::prev(it)->last;
}

locale_t Utf8Ctype() {
  static const locale_t locale = newlocale(LC_CTYPE_MASK, "C.UTF-8", locale_t{});
  return locale;
}

void AppendHex(std::string& out, char32_t value, int digits) {
  for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4)
    out += kHexDigits[(value >> shift) & 0xF];
}

// Appends one decoded character, escaped where needed; quote is the
// delimiter that must be escaped inside this kind of literal.
void AppendEscapedRune(std::string& out, char32_t rune, char quote) {
  if (rune == static_cast<char32_t>(quote) || rune == '\\') {
    out += '\\';
    out += static_cast<char>(rune);
    return;
  }
  if (IsPrint(rune)) {
    AppendRune(out, rune);
    return;
  }
  switch (rune) {
    case '\a':
      out += "\\a";
      return;
    case '\b':
      out += "\\b";
      return;
    case '\f':
      out += "\\f";
      return;
    case '\n':
      out += "\\n";
      return;
    case '\r':
      out += "\\r";
      return;
    case '\t':
      out += "\\t";
      return;
    case '\v':
      out += "\\v";
      return;
  }
  if (rune < ' ' || rune == 0x7F) {
    out += "\\x";
    AppendHex(out, rune, 2);
  } else if (rune < 0x10000) {
    out += "\\u";
    AppendHex(out, rune, 4);
  } else {
    out += "\\U";
    AppendHex(out, rune, 8);
  }
}

}  // namespace

bool IsPrint(char32_t rune) {
  if (rune < 0x80) return rune >= 0x20 && rune < 0x7F;
  locale_t locale = Utf8Ctype();
  if (locale == locale_t{}) return false;
  return iswgraph_l(static_cast<wint_t>(rune), locale) && !IsExcluded(rune);
}

std::string Quote(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out += '"';
  for (size_t pos = 0; pos < text.size();) {
    DecodedRune decoded = DecodeRune(text, pos);
    if (decoded.rune == kRuneError && decoded.size == 1) {
      out += "\\x";
      AppendHex(out, static_cast<unsigned char>(text[pos]), 2);
    } else {
      AppendEscapedRune(out, decoded.rune, '"');
    }
    pos += decoded.size;
  }
  out += '"';
  return out;
}

std::string QuoteRune(char c) {
  std::string out = "'";
  AppendEscapedRune(out, static_cast<unsigned char>(c), '\'');
  out += '\'';
  return out;
}

bool IsBareLogValue(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) {
    bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    return alnum || c == '-' || c == '.' || c == '_' || c == '/' || c == '@' || c == '^' ||
           c == '+';
  });
}

}  // namespace vantrix::util
