#pragma once
// The command tree as data: commands, their flags and their actions.

#include <functional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "util/error.h"

namespace vantrix::config {
class Config;
}

namespace vantrix::cli {

// Where a parsed flag value goes.
using FlagTarget = std::variant<std::string*, bool*>;

enum class Requirement { optional, required };

struct Flag {
  std::string_view name;  // long name, without dashes
  char shorthand;         // one letter, or 0 for none
  std::string usage;      // help text
  FlagTarget target;
  std::string_view defaultValue = {};  // shown in help when not empty
  Requirement requirement = Requirement::optional;

  bool isBool() const { return std::holds_alternative<bool*>(target); }
};

struct Command;
using Action = std::function<Result<void>(Command&, config::Config&)>;

struct Command {
  std::string_view name;
  std::string_view useSuffix;  // what the use line shows after the path
  std::string_view shortText;
  std::string longText;
  Action action;                      // empty for the root
  std::vector<Flag> flags;            // this command's own flags
  std::vector<Flag> persistentFlags;  // inherited by every subcommand
  std::vector<Command*> subcommands;
  Command* parent = nullptr;
  std::vector<std::string> args;  // positional words, set before the action runs

  void addCommand(Command& child) {
    child.parent = this;
    subcommands.push_back(&child);
  }
  // "vantrix x509": the names from the root down to this command.
  std::string path() const {
    return parent ? parent->path() + " " + std::string(name) : std::string(name);
  }
};

}  // namespace vantrix::cli
