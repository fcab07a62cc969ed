#pragma once
// The INI dialect of the configuration file, parsed into ordered sections of
// ordered keys. Only syntax lives here; references between keys are read in
// config.cpp.

#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include "util/error.h"

namespace vantrix::config {

// The section of the keys written before the first header; a [DEFAULT]
// header continues it.
inline constexpr std::string_view kDefaultSection = "DEFAULT";

struct IniKey {
  std::string name;
  std::string value;
};

struct IniSection {
  std::string name;
  std::vector<IniKey> keys;

  // The key of that exact name, or nullptr.
  const IniKey* Find(std::string_view key) const;
  // The key of that exact name, appended with an empty value when absent.
  IniKey& FindOrAdd(std::string_view key);
};

struct IniDocument {
  // Starts with the empty default section.
  IniDocument();

  // The section of that exact name, or nullptr.
  const IniSection* Find(std::string_view section) const;
  // The section of that exact name, appended empty when absent.
  IniSection& FindOrAdd(std::string_view section);
  // The default section, always the first one.
  const IniSection& Default() const { return sections.front(); }

  // A deque, so that references to sections stay valid as sections are added.
  std::deque<IniSection> sections;
};

// Parses the text of a configuration file. The error names the line and the
// rule it breaks.
Result<IniDocument> ParseIni(std::string_view text);

}  // namespace vantrix::config
