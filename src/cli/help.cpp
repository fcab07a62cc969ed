/*
 * Builds a command's help text from its description, its use line, an aligned list of subcommands
 * sorted by name, and flag tables sorted by name in which each description starts three spaces
 * past the widest flag column.
 */
#include "cli/help.h"

#include <algorithm>

namespace vantrix::cli {
namespace {

// Names start at the same column with or without a shorthand, since "  -u, --" and "      --" are
// both eight characters; flags that take a value get " string".
std::string flagColumn(const Flag& flag) {
  std::string column = flag.shorthand ? std::string("  -") + flag.shorthand + ", --" : "      --";
  column += flag.name;
  if (!flag.isBool()) column += " string";
  return column;
}

std::string flagTable(std::vector<const Flag*> flags) {
  std::sort(flags.begin(), flags.end(),
            [](const Flag* a, const Flag* b) { return a->name < b->name; });
  size_t width = 0;
  for (const Flag* f : flags) width = std::max(width, flagColumn(*f).size());
  std::string table;
  for (const Flag* f : flags) {
    std::string column = flagColumn(*f);
    // Columns of 16 and 21 characters give width 21, so the first gets 8 spaces of padding and the
    // second 3.
    table += column + std::string(width - column.size() + 3, ' ') + f->usage;
    if (!f->defaultValue.empty()) table += " (default \"" + std::string(f->defaultValue) + "\")";
    table += '\n';
  }
  return table;
}

std::string useLine(const Command& command) {
  return command.path() + std::string(command.useSuffix);
}

}  // namespace

std::string HelpText(const Command& command, const std::vector<const Flag*>& ownFlags,
                     const std::vector<const Flag*>& inheritedFlags) {
  std::string text = command.longText.empty() ? std::string(command.shortText) : command.longText;
  text += "\n\nUsage:\n  " + useLine(command) + "\n";

  if (!command.subcommands.empty()) {
    std::vector<const Command*> subs(command.subcommands.begin(), command.subcommands.end());
    std::sort(subs.begin(), subs.end(), [](auto* a, auto* b) { return a->name < b->name; });
    // With width 11, "host" gets 8 spaces after it, so each short text starts at column 14.
    size_t width = 11;  // names line up in a column of at least 11
    for (auto* s : subs) width = std::max(width, s->name.size());
    text += "\nAvailable Commands:\n";
    for (auto* s : subs)
      text += "  " + std::string(s->name) + std::string(width - s->name.size() + 1, ' ') +
              std::string(s->shortText) + "\n";
  }
  if (!ownFlags.empty()) text += "\nFlags:\n" + flagTable(ownFlags);
  if (!inheritedFlags.empty()) text += "\nGlobal Flags:\n" + flagTable(inheritedFlags);
  if (!command.subcommands.empty())
    text +=
        "\nUse \"" + command.path() + " [command] --help\" for more information about a command.\n";
  return text;
}

}  // namespace vantrix::cli
