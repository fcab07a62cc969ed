/*
 * Tests the command lookup and flag parsing against the real host and x509 commands. Each case
 * builds a fresh Tree, whose constructor also resets the global options, so values written by one
 * case cannot leak into the next. The values flags write go into fields of that global. Most cases
 * go through run, which follows a real run: FindCommand picks the command and removes its name
 * from the list, then ParseFlags reads the remaining words against that command's flags plus a
 * help flag.
 */
#include "cli/flag_parser.h"

#include <gtest/gtest.h>

#include "cli/host.h"
#include "cli/options.h"
#include "cli/x509.h"

namespace vantrix::cli {
namespace {

// The real host and x509 commands under a root with the real persistent
// flags, so lookups see exactly the flags a run sees.
struct Tree {
  Command root;
  Command host = NewHostCommand();
  Command x509 = NewX509Command();
  Tree() {
    options = Options{};
    root.name = "vantrix";
    // The config default is used only by the help text; parsing never writes it into
    // options.configFile, so a case that omits --config leaves it empty.
    root.persistentFlags = {
        {"config", 0, "", &options.configFile, "config.ini"},
        {"alt-url", 0, "", &options.altURL},
    };
    // addCommand stores pointers to these host and x509 members in root and makes root their
    // parent, so lookups reach these very members.
    root.addCommand(host);
    root.addCommand(x509);
  }
};

struct Outcome {
  std::string command;
  std::string error;  // empty when parsing succeeded
};

Outcome run(Tree& tree, std::vector<std::string> args) {
  auto [command, rest] = FindCommand(tree.root, std::move(args));
  bool help = false;
  // FlagsOf leaves the help flag out, so it is added here as a real run adds it; without it "-hx"
  // and "-h=no" would report h as unknown.
  Flag helpFlag{"help", 'h', "", &help};
  auto flags = FlagsOf(*command);
  flags.push_back(&helpFlag);
  auto parsed = ParseFlags(flags, rest);
  // An empty error marks success, while the command name is returned either way, so a failing case
  // still shows where the lookup stopped.
  return {std::string(command->name), parsed ? "" : parsed.error().message};
}

TEST(FindCommand, Lookup) {
  struct Case {
    std::vector<std::string> args;
    const char* command;
  } cases[] = {
      {{}, "vantrix"},
      {{"host"}, "host"},
      {{"hots"}, "vantrix"},  // no unknown-command error: the root takes it
      {{"--config", "c.ini"}, "vantrix"},
      {{"--config", "c.ini", "x509", "-u", "a"}, "x509"},
      {{"--config=c.ini", "host"}, "host"},
      {{"-u", "bob", "x509"}, "x509"},      // unknown on the root: takes a value
      {{"--rotation", "x509"}, "vantrix"},  // takes x509 as its value
      {{"--", "host"}, "vantrix"},
      {{"extra", "host"}, "vantrix"},
      {{"host", "x509"}, "host"},  // host has no subcommands
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    Tree tree;
    // "-u bob x509" reaches x509 because the root does not know -u and so lets it take bob; "extra
    // host" stays at the root because extra, the first command word, names no subcommand.
    EXPECT_EQ(FindCommand(tree.root, c.args).command->name, c.command);
  }
}

TEST(ParseFlags, ValuesOfX509Flags) {
  Tree tree;
  // The lookup skips "-u bob" as an unknown flag with a value, and the whole remaining list is
  // then parsed against x509's flags; extra is left as a positional word without an error.
  auto outcome = run(tree, {"-u", "bob", "x509", "--rotation", "-p=secret", "-cnode8", "--config",
                            "a.ini", "--alt-url=https://x", "extra"});
  EXPECT_EQ(outcome.command, "x509");
  EXPECT_EQ(outcome.error, "");
  EXPECT_EQ(options.username, "bob");
  EXPECT_TRUE(options.rotation);
  // skipRevoke was not given, so it keeps the false of the freshly reset options.
  EXPECT_FALSE(options.skipRevoke);
  EXPECT_EQ(options.password, "secret");
  EXPECT_EQ(options.cn, "node8");
  EXPECT_EQ(options.configFile, "a.ini");
  EXPECT_EQ(options.altURL, "https://x");
}

// A bare boolean flag never takes the next word, so "--rotation false" sets true and leaves false
// positional; only "=" gives it a value.
TEST(ParseFlags, Booleans) {
  struct Case {
    std::vector<std::string> args;
    bool rotation;
    std::vector<std::string> positional;
  } cases[] = {
      {{"--rotation", "false"}, true, {"false"}},
      {{"--rotation=false"}, false, {}},
      {{"--rotation=T", "--rotation=0"}, false, {}},  // the last one wins
      {{"--rotation=True"}, true, {}},
      {{"--", "--rotation"}, false, {"--rotation"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    Tree tree;
    // The x509 prefix makes rotation a known flag; these cases parse without the help flag.
    std::vector<std::string> args = {"x509"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    auto [command, rest] = FindCommand(tree.root, args);
    auto parsed = ParseFlags(FlagsOf(*command), rest);
    ASSERT_TRUE(parsed) << parsed.error().message;
    EXPECT_EQ(options.rotation, c.rotation);
    EXPECT_EQ(parsed->positional, c.positional);
  }
}

// "-hx" consumes the boolean h first, so the message shows the rest of the group, -x; "-h=no"
// hands "no" to the bool parser and names the flag by both spellings because help has a shorthand.
TEST(ParseFlags, ErrorsReadAsUsersSeeThem) {
  struct Case {
    std::vector<std::string> args;
    const char* error;
  } cases[] = {
      {{"host", "--foo"}, "unknown flag: --foo"},
      {{"host", "--foo=1"}, "unknown flag: --foo"},
      {{"--rotation", "x509", "-u", "a"}, "unknown flag: --rotation"},
      {{"x509", "-x"}, "unknown shorthand flag: 'x' in -x"},
      {{"x509", "-hx"}, "unknown shorthand flag: 'x' in -x"},
      {{"x509", "-u"}, "flag needs an argument: 'u' in -u"},
      {{"x509", "--username"}, "flag needs an argument: --username"},
      {{"host", "--config"}, "flag needs an argument: --config"},
      {{"host", "---config"}, "bad flag syntax: ---config"},
      {{"host", "--=x"}, "bad flag syntax: --=x"},
      {{"x509", "--rotation=maybe"},
       "invalid argument \"maybe\" for \"--rotation\" flag: parsing \"maybe\": invalid syntax"},
      {{"host", "-h=no"},
       "invalid argument \"no\" for \"-h, --help\" flag: parsing \"no\": invalid syntax"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    Tree tree;
    EXPECT_EQ(run(tree, c.args).error, c.error);
  }
}

TEST(ParseFlags, ShortFlagsGroupAndTakeTheirValue) {
  Tree tree;
  // h is boolean, so u is the last letter of the group and takes the next word, alice.
  auto outcome = run(tree, {"x509", "-hu", "alice"});
  EXPECT_EQ(outcome.error, "");
  EXPECT_EQ(options.username, "alice");
  // The same tree is reused and username is overwritten: the empty word is consumed as u's value
  // rather than kept as positional.
  outcome = run(tree, {"x509", "-u", ""});  // an empty value counts as given
  EXPECT_EQ(outcome.error, "");
  EXPECT_EQ(options.username, "");
}

}  // namespace
}  // namespace vantrix::cli
