#pragma once
// Help text of a command: its description, then its usage.

#include <string>
#include <vector>

#include "cli/command.h"

namespace vantrix::cli {

// The long text (or the short text), a blank line, the use line, the
// subcommands, the command's own flags (with help) and the inherited flags.
std::string HelpText(const Command& command, const std::vector<const Flag*>& ownFlags,
                     const std::vector<const Flag*>& inheritedFlags);

}  // namespace vantrix::cli
