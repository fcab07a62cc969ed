// The command line: an input is a list of words separated by line feeds,
// looked up and parsed as Execute does with the real command tree. Beyond
// not crashing:
//  - the lookup removes exactly one word per level it descends, the name of
//    the command it enters, and keeps the other words in order;
//  - a failed parse gives one of the user-facing flag messages;
//  - a successful parse keeps the positional words in order, and writing
//    the parsed values back as "--name=value" words followed by "--" and the
//    positional words parses to the same values, flags and positionals.

#include "cli/flag_parser.h"
#include "cli/host.h"
#include "cli/options.h"
#include "cli/x509.h"
#include "fuzz_check.h"

using namespace vantrix::cli;

namespace {

// The tree of root.cpp: the root's persistent flags and its three
// subcommands.
struct Tree {
  Command root;
  Command host = NewHostCommand();
  Command x509 = NewX509Command();
  Command help;

  Tree() {
    root.name = "vantrix";
    root.persistentFlags = {
        {"config", 0, "Path to configuration file", &options.configFile, "config.ini"},
        {"alt-url", 0, "Alternative Calderwyn URL", &options.altURL},
    };
    root.addCommand(host);
    root.addCommand(x509);
    help.name = "help";
    root.addCommand(help);
  }
};

struct Parsed {
  Options values;
  bool help = false;
  ParsedFlags flags;
};

bool operator==(const Options& a, const Options& b) {
  return a.configFile == b.configFile && a.altURL == b.altURL && a.username == b.username &&
         a.password == b.password && a.cn == b.cn && a.rotation == b.rotation &&
         a.skipRevoke == b.skipRevoke;
}

vantrix::Result<Parsed> Parse(const Command& command, const std::vector<std::string>& args) {
  options = Options{};
  Parsed parsed;
  Flag help{"help", 'h', "help for " + std::string(command.name), &parsed.help};
  std::vector<const Flag*> flags = FlagsOf(command);
  flags.push_back(&help);
  auto result = ParseFlags(flags, args);
  if (!result) return vantrix::Fail(std::move(result.error()));
  parsed.flags = std::move(*result);
  parsed.values = options;
  return parsed;
}

bool IsSubsequence(const std::vector<std::string>& part, const std::vector<std::string>& whole) {
  size_t i = 0;
  for (const std::string& word : whole)
    if (i < part.size() && part[i] == word) ++i;
  return i == part.size();
}

bool IsFlagMessage(const std::string& message) {
  for (std::string_view prefix :
       {"unknown flag: --", "unknown shorthand flag: '",
        "flag needs an argument: ", "bad flag syntax: -", "invalid argument \""})
    if (message.starts_with(prefix)) return true;
  return false;
}

// The parsed values as "--name=value" words, then "--" and the positionals;
// read from the flags' targets, so right after parsing.
std::vector<std::string> Canonical(const Command& command, const Parsed& parsed) {
  std::vector<std::string> args;
  for (const Flag* flag : FlagsOf(command)) {
    if (!parsed.flags.given.count(std::string(flag->name))) continue;
    std::string value;
    if (auto* text = std::get_if<std::string*>(&flag->target))
      value = **text;
    else
      value = *std::get<bool*>(flag->target) ? "true" : "false";
    args.push_back("--" + std::string(flag->name) + "=" + value);
  }
  if (parsed.flags.given.count("help")) args.push_back(parsed.help ? "--help=1" : "--help=0");
  args.push_back("--");
  args.insert(args.end(), parsed.flags.positional.begin(), parsed.flags.positional.end());
  return args;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<std::string> args = vantrix::fuzz::Split(vantrix::fuzz::AsText(data, size), '\n');
  if (size == 0) args.clear();
  Tree tree;

  auto [command, command_args] = FindCommand(tree.root, args);
  FUZZ_CHECK(IsSubsequence(command_args, args));
  if (command == &tree.root) {
    FUZZ_CHECK(command_args == args);
  } else {
    FUZZ_CHECK(command->parent == &tree.root);
    FUZZ_CHECK(command_args.size() + 1 == args.size());
    // Putting the name back at some place must give the input again.
    bool found = false;
    for (size_t i = 0; i <= command_args.size() && !found; ++i) {
      std::vector<std::string> with = command_args;
      with.insert(with.begin() + static_cast<std::ptrdiff_t>(i), std::string(command->name));
      found = with == args;
    }
    FUZZ_CHECK(found);
  }

  auto parsed = Parse(*command, command_args);
  if (!parsed) {
    FUZZ_CHECK(IsFlagMessage(parsed.error().message));
    return 0;
  }
  FUZZ_CHECK(IsSubsequence(parsed->flags.positional, command_args));
  for (const std::string& name : parsed->flags.given) {
    bool known = name == "help";
    for (const Flag* flag : FlagsOf(*command)) known = known || flag->name == name;
    FUZZ_CHECK(known);
  }

  auto again = Parse(*command, Canonical(*command, *parsed));
  FUZZ_CHECK(again.has_value());
  FUZZ_CHECK(again->values == parsed->values);
  FUZZ_CHECK(again->help == parsed->help);
  FUZZ_CHECK(again->flags.given == parsed->flags.given);
  FUZZ_CHECK(again->flags.positional == parsed->flags.positional);
  return 0;
}
