// One run: find the command, parse its flags, answer a help request, run
// the start-up hook (configuration, --alt-url, logging), check required
// flags, run the action. The tree is built per run so that nothing heavy
// happens before a command is chosen.

#include "cli/root.h"

#include "cli/command.h"
#include "cli/console.h"
#include "cli/flag_parser.h"
#include "cli/help.h"
#include "cli/host.h"
#include "cli/x509.h"
#include "config/config.h"
#include "logging/logger.h"
#include "util/format.h"

namespace vantrix::cli {

// Filled through the pointers in the Flag records while the command line is parsed.
Options options;
// Null until initialize runs; the action receives *conf, so initialize must come before any
// action.
std::unique_ptr<config::Config> conf;

namespace {

// Prints the message for the user and then hands it to logging::Fatal; the [[noreturn]] marks that
// control never comes back.
[[noreturn]] void fail(const Error& error) {
  PrintStderr("Error: " + error.message + "\n");
  logging::Fatal(util::Format("Fatal error: %v", error));
}

// The --alt-url override is written into the configuration before logging::Init reads it; a file
// that cannot be loaded ends with status 1 and a logger that cannot start with status 2.
void initialize() {
  auto loaded = config::Config::Load(options.configFile);
  if (!loaded) {
    PrintStdout(
        util::Format("Could not load configuration file %s. Exiting...\n", options.configFile));
    ExitNow(1);
  }
  conf = std::move(*loaded);
  if (!options.altURL.empty()) conf->Set("server", "url", options.altURL);
  if (auto ready = logging::Init(*conf); !ready) {
    PrintStdout(util::Format("Failed to initialize logger: %v\n", ready.error()));
    ExitNow(2);
  }
}

// Collects every required flag not given before failing, joined so the quotes close around each
// name: missing "username" and "cn" give `required flag(s) "username", "cn" not set`.
Result<void> checkRequired(const Command& command, const ParsedFlags& parsed) {
  std::string missing;
  for (const Flag* flag : FlagsOf(command)) {
    if (flag->requirement != Requirement::required || parsed.given.count(std::string(flag->name)))
      continue;
    if (!missing.empty()) missing += "\", \"";
    missing += flag->name;
  }
  if (missing.empty()) return {};
  return Fail(util::Format("required flag(s) \"%s\" not set", missing));
}

struct CommandTree {
  Command root;
  Command host = NewHostCommand();
  Command x509 = NewX509Command();
  Command help;
};

// The help flag joins whichever command was chosen, after the lookup.
Flag helpFlagFor(const Command& command, bool* requested) {
  return Flag{"help", 'h', "help for " + std::string(command.name), requested};
}

// The help flag is bound to a throwaway bool because only its text is needed; own flags are the
// command's local and persistent ones plus help, and inherited ones are the persistent flags of
// every ancestor.
std::string helpOf(const Command& command) {
  bool unused = false;
  Flag help = helpFlagFor(command, &unused);
  std::vector<const Flag*> own, inherited;
  for (const Flag& f : command.flags) own.push_back(&f);
  for (const Flag& f : command.persistentFlags) own.push_back(&f);
  own.push_back(&help);
  for (const Command* c = command.parent; c != nullptr; c = c->parent)
    for (const Flag& f : c->persistentFlags) inherited.push_back(&f);
  return HelpText(command, own, inherited);
}

void buildTree(CommandTree& tree) {
  Command& root = tree.root;
  root.name = "vantrix";
  root.useSuffix = " [command]";
  root.shortText = "Vantrix a machine";
  root.longText =
      "Tool to register a host with Calderwyn and generate X.509 certificates for users.";
  // --config and --alt-url are persistent on the root, so every subcommand accepts them and they
  // write straight into options.
  root.persistentFlags = {
      {"config", 0, "Path to configuration file", &options.configFile, "config.ini"},
      {"alt-url", 0, "Alternative Calderwyn URL", &options.altURL},
  };
  root.addCommand(tree.host);
  root.addCommand(tree.x509);

  Command& help = tree.help;
  help.name = "help";
  help.useSuffix = " [command] [flags]";
  help.shortText = "Help about any command";
  help.longText =
      "Help provides help for any command in the application.\n"
      "Simply type vantrix help [path to command] for full details.";
  // The action captures root by reference; it runs inside Execute, while the tree it points into
  // is still alive.
  help.action = [&root](Command& self, config::Config&) -> Result<void> {
    // The words after "help" name the command to show, found as the
    // command line's own lookup would find it.
    PrintStdout(helpOf(*FindCommand(root, self.args).command));
    return {};
  };
  root.addCommand(help);
}

}  // namespace

// Help is answered before initialize, so it works even without a loadable configuration file; a
// command without an action, such as the root alone, prints the root's help and ends fatally.
void Execute(const std::vector<std::string>& args) {
  CommandTree tree;
  buildTree(tree);

  auto [command, commandArgs] = FindCommand(tree.root, args);
  bool helpRequested = false;
  Flag help = helpFlagFor(*command, &helpRequested);
  std::vector<const Flag*> flags = FlagsOf(*command);
  flags.push_back(&help);

  // A parse error ends the run before any configuration is loaded.
  auto parsed = ParseFlags(flags, commandArgs);
  if (!parsed) fail(parsed.error());
  if (helpRequested) {
    PrintStdout(helpOf(*command));
    return;
  }
  if (!command->action) {
    PrintStdout(helpOf(tree.root));
    logging::Fatal("Fatal error: subcommand is required");
  }

  initialize();
  // Required flags are checked only after initialize, so a help request never fails for a missing
  // --username.
  if (auto ok = checkRequired(*command, *parsed); !ok) fail(ok.error());
  // Positional arguments are placed on the command for its action to read, as the help action does
  // with self.args.
  command->args = parsed->positional;
  if (auto ok = command->action(*command, *conf); !ok) fail(ok.error());
}

}  // namespace vantrix::cli
