/*
 * Screens and words what RapidJSON reads. Before parsing, the raw text is checked for NUL bytes,
 * and lone surrogate escapes are patched in a copy. After it, member names, byte strings and parse
 * failures are matched, cleaned and worded by the header's rules. The copy is made only when a
 * patch is needed.
 */
#include "util/json_reader.h"

#include <rapidjson/error/en.h>

#include <cctype>
#include <charconv>
#include <optional>
#include <vector>

#include "util/format.h"
#include "util/utf8.h"

namespace vantrix::util {
namespace {

// Letter case is ignored the way Unicode simple folding does it for the
// ASCII field names: besides A-Z, the long s (U+017F) folds to s and the
// Kelvin sign (U+212A) to k.
bool EqualFold(std::string_view key, std::string_view field) {
  // Steps through field byte by byte and through key rune by rune, so keys of other byte lengths
  // can match, e.g. the three-byte Kelvin sign against 'k'.
  size_t i = 0;
  for (char c : field) {
    char f = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (i >= key.size()) return false;
    DecodedRune r = DecodeRune(key, i);
    i += r.size;
    char32_t lower = r.rune >= 'A' && r.rune <= 'Z' ? r.rune + ('a' - 'A') : r.rune;
    if (lower == static_cast<char32_t>(f)) continue;
    if ((f == 's' && r.rune == 0x17F) || (f == 'k' && r.rune == 0x212A)) continue;
    return false;
  }
  // Runes left over in key make it longer than field, so there is no match.
  return i == key.size();
}

std::optional<unsigned> Hex4(std::string_view text, size_t pos) {
  if (pos + 4 > text.size()) return std::nullopt;
  unsigned value = 0;
  auto [end, ec] = std::from_chars(text.data() + pos, text.data() + pos + 4, value, 16);
  if (ec != std::errc() || end != text.data() + pos + 4) return std::nullopt;
  return value;
}

// Where the four hex digits of each lone surrogate escape in text begin.
std::vector<size_t> LoneSurrogateEscapes(std::string_view text) {
  auto is_high = [](unsigned u) { return u >= 0xD800 && u <= 0xDBFF; };
  auto is_low = [](unsigned u) { return u >= 0xDC00 && u <= 0xDFFF; };
  std::vector<size_t> lone;
  for (size_t i = text.find('\\'); i != std::string_view::npos && i + 1 < text.size();
       i = text.find('\\', i + 1)) {
    if (text[i + 1] != 'u') {
      ++i;  // a two-character escape, "\\\\" included
      continue;
    }
    std::optional<unsigned> unit = Hex4(text, i + 2);
    if (!unit) continue;  // the parser reports the bad escape
    // A high surrogate with a low one after it is a valid pair; i += 11 lands on the pair's last
    // digit, so the search resumes past both escapes.
    if (is_high(*unit) && text.substr(i + 6).starts_with("\\u")) {
      std::optional<unsigned> next = Hex4(text, i + 8);
      if (next && is_low(*next)) {
        i += 11;
        continue;
      }
    }
    if (is_high(*unit) || is_low(*unit)) lone.push_back(i + 2);
    i += 5;
  }
  return lone;
}

}  // namespace

Result<std::string_view> PrepareJSONInput(std::string_view text, std::string& rewritten) {
  if (size_t nul = text.find('\0'); nul != std::string_view::npos)
    return Fail(Format("invalid NUL byte in JSON input at offset %d", nul));
  std::vector<size_t> lone = LoneSurrogateEscapes(text);
  // Without lone surrogates the caller's text is returned uncopied.
  if (lone.empty()) return text;
  rewritten.assign(text);
  // Each replacement keeps the length, so positions found earlier stay valid.
  for (size_t at : lone) rewritten.replace(at, 4, "fffd");
  return std::string_view(rewritten);
}

std::string ValidUTF8(std::string_view text) {
  // Nearly all text is ASCII, which needs no decoding.
  size_t ascii = 0;
  while (ascii < text.size() && static_cast<unsigned char>(text[ascii]) < 0x80) ++ascii;
  std::string out(text.substr(0, ascii));
  if (ascii == text.size()) return out;
  out.reserve(text.size());
  for (size_t i = ascii; i < text.size();) {
    DecodedRune r = DecodeRune(text, i);
    // Only an invalid byte decodes as kRuneError of size 1; a real U+FFFD is three bytes long and
    // is copied.
    if (r.rune == kRuneError && r.size == 1)
      AppendRune(out, kRuneError);
    else
      out.append(text.substr(i, r.size));
    i += r.size;
  }
  return out;
}

bool MatchesField(std::string_view key, std::string_view field) {
  // The exact comparison also covers non-ASCII field names, which EqualFold, comparing field bytes
  // against decoded runes, cannot match.
  return key == field || EqualFold(key, field);
}

std::string JSONParseErrorText(const rapidjson::ParseResult& result, size_t size) {
  // An error at the end of the input is worded as truncation, whatever its code.
  if (result.Offset() >= size) return "unexpected end of JSON input";
  std::string text = rapidjson::GetParseError_En(result.Code());
  if (!text.empty() && text.back() == '.') text.pop_back();
  if (!text.empty()) text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
  return Format("invalid JSON at offset %d: %s", result.Offset(), text);
}

}  // namespace vantrix::util
