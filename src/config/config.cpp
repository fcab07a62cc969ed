// Reading a value expands %(name)s references one name per pass: the first
// reference in the text is looked up in the key's own section, then in the
// default section (always there when the key references its own name), and
// every occurrence of it is replaced by the referenced key's stored value.
// References brought in by that value are found in later passes. A name
// found nowhere ends the expansion with the text as it stands.
//
// Reads create the sections and keys they ask for, empty, so a key read once
// is found by later references. Lookups that only expand take the lock
// shared; anything that may add or change a key takes it exclusively.

#include "config/config.h"

#include <mutex>
#include <optional>
#include <shared_mutex>

#include "config/ini_parser.h"
#include "util/file_read.h"

namespace vantrix::config {

struct Config::Impl {
  std::shared_mutex mutex;
  IniDocument document;
};

namespace {

constexpr int kMaxExpansionPasses = 99;
// Keys that reference each other more than once per value double the text on
// every pass; 99 passes of that would exhaust memory long before they end.
constexpr size_t kMaxExpandedSize = size_t{1} << 20;

// The first "%(" name ")s" in text, name being one or more characters other
// than ")".
std::optional<std::string> FindReference(std::string_view text) {
  for (size_t start = text.find("%("); start != std::string_view::npos;
       start = text.find("%(", start + 1)) {
    size_t close = text.find(')', start + 2);
    if (close == std::string_view::npos) return std::nullopt;
    if (close > start + 2 && text.substr(close + 1).starts_with('s'))
      return std::string(text.substr(start, close + 2 - start));
  }
  return std::nullopt;
}

// text with every occurrence of from replaced by to, or nothing when the
// result would outgrow kMaxExpandedSize.
std::optional<std::string> ReplaceAll(std::string_view text, std::string_view from,
                                      std::string_view to) {
  size_t count = 0;
  for (size_t at = text.find(from); at != std::string_view::npos;
       at = text.find(from, at + from.size()))
    ++count;
  if (to.size() > from.size() && text.size() + (to.size() - from.size()) * count > kMaxExpandedSize)
    return std::nullopt;
  std::string result;
  size_t done = 0;
  for (size_t at = text.find(from); at != std::string_view::npos; at = text.find(from, done)) {
    result.append(text.substr(done, at - done)).append(to);
    done = at + from.size();
  }
  return result.append(text.substr(done));
}

const IniKey* ResolveReference(const IniDocument& document, const IniSection& section,
                               std::string_view key, std::string_view name) {
  const IniKey* found = name == key ? nullptr : section.Find(name);
  return found ? found : document.Default().Find(name);
}

std::string Expand(const IniDocument& document, const IniSection& section, const IniKey& key) {
  std::string text = key.value;
  if (text.find('%') == std::string::npos) return text;
  for (int pass = 0; pass < kMaxExpansionPasses; ++pass) {
    std::optional<std::string> reference = FindReference(text);
    if (!reference) break;
    std::string_view name = std::string_view(*reference).substr(2, reference->size() - 4);
    const IniKey* target = ResolveReference(document, section, key.name, name);
    if (!target) break;
    std::optional<std::string> expanded = ReplaceAll(text, *reference, target->value);
    if (!expanded) break;
    text = std::move(*expanded);
  }
  return text;
}

}  // namespace

Result<std::unique_ptr<Config>> Config::Load(const std::string& path) {
  Result<std::string> text = util::ReadWholeFile(path);
  if (!text) return Fail(std::move(text.error()));
  return Parse(*text);
}

Result<std::unique_ptr<Config>> Config::Parse(std::string_view text) {
  Result<IniDocument> document = ParseIni(text);
  if (!document) return Fail(std::move(document.error()));
  auto config = std::make_unique<Config>();
  config->impl_->document = std::move(*document);
  return config;
}

Config::Config() : impl_(std::make_unique<Impl>()) {}
Config::~Config() = default;

std::string Config::Get(std::string_view section, std::string_view key) {
  {
    std::shared_lock lock(impl_->mutex);
    if (const IniSection* found_section = impl_->document.Find(section))
      if (const IniKey* found_key = found_section->Find(key))
        return Expand(impl_->document, *found_section, *found_key);
  }
  std::unique_lock lock(impl_->mutex);
  IniSection& created_section = impl_->document.FindOrAdd(section);
  // Another reader may have created or set it since the shared lock was let go.
  return Expand(impl_->document, created_section, created_section.FindOrAdd(key));
}

std::string Config::GetOr(std::string_view section, std::string_view key,
                          std::string_view fallback) {
  std::unique_lock lock(impl_->mutex);
  IniSection& found_section = impl_->document.FindOrAdd(section);
  IniKey& found_key = found_section.FindOrAdd(key);
  std::string value = Expand(impl_->document, found_section, found_key);
  if (!value.empty()) return value;
  found_key.value = fallback;
  return found_key.value;
}

void Config::Set(std::string_view section, std::string_view key, std::string value) {
  std::unique_lock lock(impl_->mutex);
  impl_->document.FindOrAdd(section).FindOrAdd(key).value = std::move(value);
}

}  // namespace vantrix::config
