// Log value quoting and the plain line. Beyond not crashing:
//  - Quote gives a double-quoted text with no raw control byte (so no raw
//    line feed), no raw U+0085, U+2028 or U+2029, valid UTF-8 in which every
//    unescaped non-ASCII character is printable, only lower-case hex in its
//    escapes, and which unquotes (Go's rules) to the input byte for byte;
//  - IsBareLogValue holds exactly for texts of ASCII letters, digits and
//    - . _ / @ ^ +;
//  - a plain line is one LF-ended line without other control bytes, with
//    the time as RFC 3339 in quotes, the level's name, and the message bare
//    exactly when IsBareLogValue allows it, else quoted, and left out when
//    empty;
//  - level names read back as their level in any letter case.

#include <cstring>
#include <optional>

#include "fuzz_check.h"
#include "logging/line_format.h"
#include "util/quote.h"
#include "util/utf8.h"

using vantrix::logging::Level;

namespace {

std::optional<int> HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return std::nullopt;  // upper case never appears in our escapes
}

std::optional<uint32_t> ReadHex(std::string_view text, size_t& pos, int digits) {
  if (pos + digits > text.size()) return std::nullopt;
  uint32_t value = 0;
  for (int i = 0; i < digits; ++i) {
    std::optional<int> digit = HexValue(text[pos++]);
    if (!digit) return std::nullopt;
    value = value * 16 + static_cast<uint32_t>(*digit);
  }
  return value;
}

// Go's strconv.Unquote for a double-quoted literal; nothing when the text
// is not one.
std::optional<std::string> Unquote(std::string_view quoted) {
  if (quoted.size() < 2 || quoted.front() != '"' || quoted.back() != '"') return std::nullopt;
  std::string_view body = quoted.substr(1, quoted.size() - 2);
  std::string out;
  for (size_t pos = 0; pos < body.size();) {
    char c = body[pos++];
    if (c == '"') return std::nullopt;
    if (c != '\\') {
      out += c;
      continue;
    }
    if (pos == body.size()) return std::nullopt;
    char kind = body[pos++];
    static constexpr std::string_view kSimple = "abfnrtv\\\"";
    static constexpr std::string_view kMeaning = "\a\b\f\n\r\t\v\\\"";
    if (size_t i = kSimple.find(kind); i != std::string_view::npos) {
      out += kMeaning[i];
    } else if (kind == 'x') {
      std::optional<uint32_t> byte = ReadHex(body, pos, 2);
      if (!byte) return std::nullopt;
      out += static_cast<char>(*byte);
    } else if (kind == 'u' || kind == 'U') {
      std::optional<uint32_t> rune = ReadHex(body, pos, kind == 'u' ? 4 : 8);
      if (!rune || *rune > 0x10FFFF || (*rune >= 0xD800 && *rune <= 0xDFFF)) return std::nullopt;
      FUZZ_CHECK(!vantrix::util::IsPrint(*rune));  // escaped only when needed
      vantrix::util::AppendRune(out, *rune);
    } else {
      return std::nullopt;
    }
  }
  return out;
}

void CheckQuoted(std::string_view text, const std::string& quoted) {
  for (unsigned char c : quoted) FUZZ_CHECK(c >= 0x20 && c != 0x7F);
  for (size_t pos = 0; pos < quoted.size();) {
    vantrix::util::DecodedRune r = vantrix::util::DecodeRune(quoted, pos);
    FUZZ_CHECK(!(r.rune == vantrix::util::kRuneError && r.size == 1));
    if (r.rune >= 0x80) FUZZ_CHECK(vantrix::util::IsPrint(r.rune));
    FUZZ_CHECK(r.rune != 0x85 && r.rune != 0x2028 && r.rune != 0x2029);
    pos += r.size;
  }
  std::optional<std::string> unquoted = Unquote(quoted);
  FUZZ_CHECK(unquoted.has_value());
  FUZZ_CHECK(*unquoted == text);
}

bool BareByRule(std::string_view text) {
  for (unsigned char c : text) {
    bool allowed = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                   std::strchr("-._/@^+", c) != nullptr;
    if (!allowed || c == 0) return false;
  }
  return true;
}

bool IsDigits(std::string_view text) {
  for (char c : text)
    if (c < '0' || c > '9') return false;
  return true;
}

// "2024-05-01T12:00:00Z" or with an offset "+02:00".
bool IsRfc3339(std::string_view t) {
  if (t.size() < 20) return false;
  bool fixed = IsDigits(t.substr(0, 4)) && t[4] == '-' && IsDigits(t.substr(5, 2)) && t[7] == '-' &&
               IsDigits(t.substr(8, 2)) && t[10] == 'T' && IsDigits(t.substr(11, 2)) &&
               t[13] == ':' && IsDigits(t.substr(14, 2)) && t[16] == ':' &&
               IsDigits(t.substr(17, 2));
  std::string_view zone = t.substr(19);
  return fixed && (zone == "Z" ||
                   (zone.size() == 6 && (zone[0] == '+' || zone[0] == '-') &&
                    IsDigits(zone.substr(1, 2)) && zone[3] == ':' && IsDigits(zone.substr(4, 2))));
}

void CheckPlainLine(std::string_view message, Level level) {
  using namespace std::chrono;
  vantrix::logging::WallTime when{seconds(1700000000)};
  std::string line = vantrix::logging::FormatPlainLine(when, level, message);
  FUZZ_CHECK(line.ends_with('\n'));
  for (size_t i = 0; i + 1 < line.size(); ++i)
    FUZZ_CHECK(static_cast<unsigned char>(line[i]) >= 0x20 && line[i] != 0x7F);
  std::string time = vantrix::logging::Rfc3339(when);
  FUZZ_CHECK(IsRfc3339(time));
  std::string expected =
      "time=\"" + time + "\" level=" + std::string(vantrix::logging::LevelName(level));
  if (!message.empty()) {
    expected += " msg=";
    expected += vantrix::util::IsBareLogValue(message) ? std::string(message)
                                                       : vantrix::util::Quote(message);
  }
  FUZZ_CHECK(line == expected + "\n");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text = vantrix::fuzz::AsText(data, size);
  CheckQuoted(text, vantrix::util::Quote(text));
  FUZZ_CHECK(vantrix::util::IsBareLogValue(text) == BareByRule(text));

  Level level = static_cast<Level>(size % 7);
  CheckPlainLine(text, level);

  std::string name(vantrix::logging::LevelName(level));
  FUZZ_CHECK(vantrix::logging::ParseLevel(name) == level);
  std::string upper = name;
  for (char& c : upper) c = static_cast<char>(c - 'a' + 'A');
  FUZZ_CHECK(vantrix::logging::ParseLevel(upper) == level);

  if (size > 0) {
    std::string rune = vantrix::util::QuoteRune(text[0]);
    FUZZ_CHECK(rune.size() >= 3 && rune.front() == '\'' && rune.back() == '\'');
    for (unsigned char c : rune) FUZZ_CHECK(c >= 0x20 && c != 0x7F);
  }
  std::string coloured = vantrix::logging::FormatColouredLine(level, "0001", text);
  FUZZ_CHECK(coloured.ends_with('\n'));
  return 0;
}
