#pragma once
// The spine of vantrix: the command tree, the flag values, the start-up
// hook and the one place where errors end the run.

#include <memory>
#include <string>
#include <vector>

#include "cli/options.h"

namespace vantrix::config {
class Config;
}

namespace vantrix::cli {

// The loaded configuration; set by the start-up hook, absent before.
extern std::unique_ptr<config::Config> conf;

// Runs one command from the arguments after the program name. Returns on
// success; any error ends the process with status 1 (2 when logging
// cannot be set up) after its messages.
void Execute(const std::vector<std::string>& args);

}  // namespace vantrix::cli
