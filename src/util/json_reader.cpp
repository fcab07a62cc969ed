#include "util/json_reader.h"

#include <rapidjson/error/en.h>

#include <cctype>
#include <charconv>
#include <optional>

#include "util/format.h"
#include "util/utf8.h"

namespace vantrix::util {
namespace {

// Letter case is ignored the way Unicode simple folding does it for the
// ASCII field names: besides A-Z, the long s (U+017F) folds to s and the
// Kelvin sign (U+212A) to k.
bool EqualFold(std::string_view key, std::string_view field) {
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
  return i == key.size();
}

std::optional<unsigned> Hex4(std::string_view text, size_t pos) {
  if (pos + 4 > text.size()) return std::nullopt;
  unsigned value = 0;
  auto [end, ec] = std::from_chars(text.data() + pos, text.data() + pos + 4, value, 16);
  if (ec != std::errc() || end != text.data() + pos + 4) return std::nullopt;
  return value;
}

void ReplaceLoneSurrogateEscapes(std::string& text) {
  auto is_high = [](unsigned u) { return u >= 0xD800 && u <= 0xDBFF; };
  auto is_low = [](unsigned u) { return u >= 0xDC00 && u <= 0xDFFF; };
  for (size_t i = 0; i + 1 < text.size(); ++i) {
    if (text[i] != '\\') continue;
    if (text[i + 1] != 'u') {
      ++i;  // a two-character escape, "\\\\" included
      continue;
    }
    std::optional<unsigned> unit = Hex4(text, i + 2);
    if (!unit) continue;  // the parser reports the bad escape
    if (is_high(*unit) && text.compare(i + 6, 2, "\\u") == 0) {
      std::optional<unsigned> next = Hex4(text, i + 8);
      if (next && is_low(*next)) {
        i += 11;
        continue;
      }
    }
    if (is_high(*unit) || is_low(*unit)) text.replace(i + 2, 4, "fffd");
    i += 5;
  }
}

}  // namespace

Result<std::string> PrepareJSONInput(std::string_view text) {
  if (size_t nul = text.find('\0'); nul != std::string_view::npos)
    return Fail(Format("invalid NUL byte in JSON input at offset %d", nul));
  std::string input(text);
  ReplaceLoneSurrogateEscapes(input);
  return input;
}

std::string ValidUTF8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    DecodedRune r = DecodeRune(text, i);
    if (r.rune == kRuneError && r.size == 1)
      AppendRune(out, kRuneError);
    else
      out.append(text.substr(i, r.size));
    i += r.size;
  }
  return out;
}

bool MatchesField(std::string_view key, std::string_view field) {
  return key == field || EqualFold(key, field);
}

std::string JSONParseErrorText(const rapidjson::ParseResult& result, size_t size) {
  if (result.Offset() >= size) return "unexpected end of JSON input";
  std::string text = rapidjson::GetParseError_En(result.Code());
  if (!text.empty() && text.back() == '.') text.pop_back();
  if (!text.empty()) text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
  return Format("invalid JSON at offset %d: %s", result.Offset(), text);
}

}  // namespace vantrix::util
