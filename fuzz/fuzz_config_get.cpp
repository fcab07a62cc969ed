// Reading values with %(name)s references from an arbitrary configuration.
// Every key of every section must read exactly as a plain model of the
// expansion rule gives it: at most 99 passes, each replacing every
// occurrence of the first reference by the stored value of the key it names
// (own section first, the default section when absent there or when the key
// names itself), stopping at a name found nowhere. So Get never returns a
// text whose first reference it could still expand, unless the passes ran
// out or the text would have outgrown the 1 MiB bound on expansion. Reads
// repeat their result, and GetOr stores its fallback for an empty key.

#include <optional>

#include "config/config.h"
#include "config/ini_parser.h"
#include "fuzz_check.h"

using vantrix::config::IniDocument;
using vantrix::config::IniKey;
using vantrix::config::IniSection;

namespace {

constexpr int kPasses = 99;
constexpr size_t kMaxExpandedSize = size_t{1} << 20;

// The first "%(" name ")s" with a non-empty name free of ")".
std::optional<std::string> FirstReference(const std::string& text) {
  for (size_t start = 0; start + 1 < text.size(); ++start) {
    if (text[start] != '%' || text[start + 1] != '(') continue;
    size_t end = start + 2;
    while (end < text.size() && text[end] != ')') ++end;
    if (end > start + 2 && end + 1 < text.size() && text[end + 1] == 's')
      return text.substr(start, end + 2 - start);
  }
  return std::nullopt;
}

const IniKey* FindKey(const IniSection& section, const std::string& name) {
  for (const IniKey& key : section.keys)
    if (key.name == name) return &key;
  return nullptr;
}

std::string Model(const IniDocument& document, const IniSection& section, const IniKey& key) {
  std::string text = key.value;
  for (int pass = 0; pass < kPasses; ++pass) {
    std::optional<std::string> reference = FirstReference(text);
    if (!reference) break;
    std::string name = reference->substr(2, reference->size() - 4);
    const IniKey* target = name == key.name ? nullptr : FindKey(section, name);
    if (!target) target = FindKey(document.sections.front(), name);
    if (!target) break;
    std::string next;
    size_t done = 0;
    for (size_t at = text.find(*reference); at != std::string::npos;
         at = text.find(*reference, done)) {
      next += text.substr(done, at - done) + target->value;
      done = at + reference->size();
    }
    next += text.substr(done);
    if (next.size() > text.size() && next.size() > kMaxExpandedSize) break;
    text = std::move(next);
  }
  return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text = vantrix::fuzz::AsText(data, size);
  auto document = vantrix::config::ParseIni(text);
  if (!document) return 0;
  auto config = vantrix::config::Config::Parse(text);
  FUZZ_CHECK(config.has_value());

  const IniKey* empty_key = nullptr;
  const IniSection* empty_key_section = nullptr;
  for (const IniSection& section : document->sections) {
    for (const IniKey& key : section.keys) {
      std::string got = (*config)->Get(section.name, key.name);
      FUZZ_CHECK(got == Model(*document, section, key));
      FUZZ_CHECK((*config)->Get(section.name, key.name) == got);
      if (got.empty() && !empty_key) {
        empty_key = &key;
        empty_key_section = &section;
      }
    }
  }

  if (empty_key) {
    FUZZ_CHECK((*config)->GetOr(empty_key_section->name, empty_key->name, "INFO") == "INFO");
    FUZZ_CHECK((*config)->Get(empty_key_section->name, empty_key->name) == "INFO");
  }
  // An absent key reads empty, in an absent section too.
  FUZZ_CHECK((*config)->Get("agent", "\x01 absent").empty());
  FUZZ_CHECK((*config)->Get("\x01 absent", "url").empty());
  return 0;
}
