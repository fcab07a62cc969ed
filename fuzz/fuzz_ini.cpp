// The INI reader on arbitrary text. Beyond not crashing:
//  - Config::Parse accepts exactly what ParseIni accepts;
//  - an accepted document starts with the default section, and its section
//    and key names are unique, non-empty and hold no line feed; key names
//    carry no surrounding white space;
//  - writing the document back in a canonical form (quoted names and
//    values) and reading that gives the same document;
//  - CR LF line ends read like LF ones when no value spans lines, and a
//    leading UTF-8 byte-order mark changes nothing.

#include <optional>
#include <set>

#include "config/config.h"
#include "config/ini_parser.h"
#include "fuzz_check.h"

using vantrix::config::IniDocument;
using vantrix::config::IniKey;
using vantrix::config::IniSection;

namespace {

constexpr std::string_view kWhiteSpace = " \t\n\v\f\r";

bool SameDocument(const IniDocument& a, const IniDocument& b) {
  if (a.sections.size() != b.sections.size()) return false;
  for (size_t i = 0; i < a.sections.size(); ++i) {
    const IniSection& x = a.sections[i];
    const IniSection& y = b.sections[i];
    if (x.name != y.name || x.keys.size() != y.keys.size()) return false;
    for (size_t k = 0; k < x.keys.size(); ++k)
      if (x.keys[k].name != y.keys[k].name || x.keys[k].value != y.keys[k].value) return false;
  }
  return true;
}

void CheckShape(const IniDocument& document) {
  FUZZ_CHECK(!document.sections.empty());
  FUZZ_CHECK(document.sections.front().name == vantrix::config::kDefaultSection);
  std::set<std::string> sections;
  for (const IniSection& section : document.sections) {
    FUZZ_CHECK(!section.name.empty());
    FUZZ_CHECK(section.name.find('\n') == std::string::npos);
    FUZZ_CHECK(sections.insert(section.name).second);
    std::set<std::string> keys;
    for (const IniKey& key : section.keys) {
      FUZZ_CHECK(!key.name.empty());
      FUZZ_CHECK(key.name != "-");  // always numbered
      FUZZ_CHECK(key.name.find('\n') == std::string::npos);
      FUZZ_CHECK(kWhiteSpace.find(key.name.front()) == std::string_view::npos);
      FUZZ_CHECK(kWhiteSpace.find(key.name.back()) == std::string_view::npos);
      FUZZ_CHECK(keys.insert(key.name).second);
    }
  }
}

// A key name in quotes, so that "=", ":", "#", "[" and a leading quote in it
// are read as part of the name; nothing when neither quote can hold it.
std::optional<std::string> QuotedName(const std::string& name) {
  if (name.find('`') == std::string::npos) return "`" + name + "`";
  if (name.find('"') == std::string::npos) return "\"" + name + "\"";
  return std::nullopt;
}

// A value taken exactly: it runs to the last closing quote of the first
// line that holds one, so only the last line may contain the quote.
std::optional<std::string> QuotedValue(const std::string& value) {
  for (std::string_view quote : {std::string_view("`"), std::string_view(R"(""")")}) {
    size_t last_line = value.rfind('\n');
    if (last_line == std::string::npos ||
        value.substr(0, last_line).find(quote) == std::string::npos)
      return std::string(quote) + value + std::string(quote);
  }
  return std::nullopt;
}

std::optional<std::string> Canonical(const IniDocument& document) {
  std::string text;
  for (const IniSection& section : document.sections) {
    text += "[" + section.name + "]\n";
    for (const IniKey& key : section.keys) {
      std::optional<std::string> name = QuotedName(key.name);
      std::optional<std::string> value = QuotedValue(key.value);
      if (!name || !value) return std::nullopt;
      text += *name + " = " + *value + "\n";
    }
  }
  return text;
}

bool AnyValueSpansLines(const IniDocument& document) {
  for (const IniSection& section : document.sections)
    for (const IniKey& key : section.keys)
      if (key.value.find('\n') != std::string::npos) return true;
  return false;
}

std::string WithCrLf(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text = vantrix::fuzz::AsText(data, size);
  auto document = vantrix::config::ParseIni(text);
  FUZZ_CHECK(document.has_value() == vantrix::config::Config::Parse(text).has_value());
  if (!document) return 0;
  CheckShape(*document);

  if (std::optional<std::string> canonical = Canonical(*document)) {
    auto again = vantrix::config::ParseIni(*canonical);
    FUZZ_CHECK(again.has_value());
    FUZZ_CHECK(SameDocument(*document, *again));
  }

  if (!AnyValueSpansLines(*document)) {
    auto crlf = vantrix::config::ParseIni(WithCrLf(text));
    FUZZ_CHECK(crlf.has_value());
    FUZZ_CHECK(SameDocument(*document, *crlf));
  }

  if (!text.starts_with("\xEF\xBB\xBF") && !text.starts_with("\xFE\xFF") &&
      !text.starts_with("\xFF\xFE")) {
    auto marked = vantrix::config::ParseIni("\xEF\xBB\xBF" + std::string(text));
    FUZZ_CHECK(marked.has_value());
    FUZZ_CHECK(SameDocument(*document, *marked));
  }
  return 0;
}
