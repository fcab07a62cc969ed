#pragma once
// The host command: registers this machine with the Calderwyn server.

#include "cli/command.h"

namespace vantrix::cli {

Command NewHostCommand();

// Logs in and registers [agent] host-id, password and private-ip.
Result<void> hostExecute(Command& command, config::Config& conf);

}  // namespace vantrix::cli
