#pragma once
// The x509 command: issues, re-issues and rotates a user's X.509 material.

#include "cli/command.h"

namespace vantrix::cli {

Command NewX509Command();

// One issue for --username, from the state file to the keystore script.
Result<void> x509Execute(Command& command, config::Config& conf);

}  // namespace vantrix::cli
