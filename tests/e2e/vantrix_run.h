#pragma once
// Runs the real vantrix binary in a fresh temporary directory with a given
// configuration file and environment, and collects what a user would see.

#include <string>
#include <vector>

#include "support/process.h"
#include "support/temp_dir.h"

namespace vantrix::e2e {

struct Outcome {
  int status = -1;  // exit status (-1 when ended by a signal)
  std::string out;  // standard output, times removed from log lines
  std::string err;  // standard error, likewise
  std::string log;  // the log file ("" when none was written), likewise
  bool logFileExists = false;
};

// A working directory for one or more runs.
class Workdir {
 public:
  Workdir();
  const std::string& path() const { return dir_.path(); }
  std::string Join(std::string_view name) const { return dir_.Join(name); }
  // Writes config.ini (or name) in the directory.
  void WriteConfig(const std::string& text, const std::string& name = "config.ini") const;
  // Runs vantrix with args; env holds extra "NAME=value" entries on top of
  // a small base environment (PATH, HOME, TZ=UTC).
  Outcome Vantrix(const std::vector<std::string>& args, const std::vector<std::string>& env = {},
                  const std::string& logFile = "vantrix.log") const;

 private:
  test_support::TempDir dir_;
};

// text with every time="..." field (and the space after it) removed.
std::string WithoutTimes(const std::string& text);

}  // namespace vantrix::e2e
