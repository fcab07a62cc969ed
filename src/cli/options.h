#pragma once
// The values of the command-line flags, read by the commands.

#include <string>

namespace vantrix::cli {

// Written only while the command line is parsed.
struct Options {
  std::string configFile = "config.ini";
  std::string altURL;
  std::string username;
  std::string password;
  std::string cn;
  bool rotation = false;
  bool skipRevoke = false;
};
extern Options options;

}  // namespace vantrix::cli
