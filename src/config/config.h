#pragma once
// The configuration file: an INI dialect of sections and text values with
// %(name)s references between keys. Loaded once; reads never fail.

#include <memory>
#include <string>
#include <string_view>

#include "util/error.h"

namespace vantrix::config {

class Config {
 public:
  // Reads and parses the file at path. Fails on a missing or unreadable
  // file and on any syntax the dialect does not accept.
  static Result<std::unique_ptr<Config>> Load(const std::string& path);
  // Parses the text of a configuration file.
  static Result<std::unique_ptr<Config>> Parse(std::string_view text);

  // An empty configuration. Every member is safe to call from several threads.
  Config();
  ~Config();
  Config(const Config&) = delete;
  Config& operator=(const Config&) = delete;

  // The value of [section] key with its references expanded; an absent
  // section or key is created empty and reads as "". Only that section is
  // searched ("DEFAULT" names the default one); references may reach the
  // default section.
  std::string Get(std::string_view section, std::string_view key);
  // As Get, but an empty result gives fallback, which is then stored.
  std::string GetOr(std::string_view section, std::string_view key, std::string_view fallback);
  // Replaces the stored value of [section] key in memory.
  void Set(std::string_view section, std::string_view key, std::string value);

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace vantrix::config
