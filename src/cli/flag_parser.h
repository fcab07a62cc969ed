#pragma once
// Finding the chosen command in the argument list, and parsing its flags:
// long flags "--name value" or "--name=value", short flags "-n value",
// "-nvalue" or "-n=value", boolean short flags grouped behind one dash,
// flags and positional words mixed, "--" ending the flags.

#include <set>
#include <string>
#include <vector>

#include "cli/command.h"

namespace vantrix::cli {

// The flags a command accepts: its own, then those its ancestors make
// persistent. The help flag is not among them until it is added.
std::vector<const Flag*> FlagsOf(const Command& command);

struct CommandLookup {
  Command* command;               // where the lookup stopped
  std::vector<std::string> args;  // the argument list for that command
};

// Descends from root by the first word that is not a flag or a flag's
// value, while it names a subcommand; each name taken is removed from the
// list. A word that names no subcommand stops the lookup without an error.
CommandLookup FindCommand(Command& root, std::vector<std::string> args);

struct ParsedFlags {
  std::vector<std::string> positional;
  std::set<std::string> given;  // long names of the flags on the command line
};

// Parses args against flags, storing each value in its flag's target.
// Errors carry the message users see, e.g. "unknown flag: --foo".
Result<ParsedFlags> ParseFlags(const std::vector<const Flag*>& flags,
                               const std::vector<std::string>& args);

}  // namespace vantrix::cli
