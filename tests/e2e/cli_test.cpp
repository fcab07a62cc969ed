// What the binary prints, where, and with which exit status, for every way
// a run of the command line can end before a server is needed.

#include <gtest/gtest.h>

#include "e2e/vantrix_run.h"

namespace vantrix::e2e {
namespace {

// Has no crypto-dir, so a command that gets past start-up fails on it. The log file lands in the
// work directory.
constexpr char kConfig[] =
    "[agent]\n"
    "csr-log-file = vantrix.log\n"
    "state-store = .\n";

// The fatal line in logfmt form, with the time field already removed by the runner.
constexpr char kSubcommandRequired[] = "level=fatal msg=\"Fatal error: subcommand is required\"\n";

// Without a subcommand, the root help goes to stdout and the fatal line to stderr. The log file is
// never created, which shows that start-up and its log setup do not run. Unknown words and a
// missing --config file change nothing.
TEST(CommandLine, WithoutSubcommandShowsRootHelpAndFails) {
  const std::vector<std::vector<std::string>> cases = {
      {},
      {"--config", "missing.ini"},  // the file is not even read
      {"hots"},                     // no unknown-command message, no suggestion
      {"--alt-url", "https://x", "extra"},
  };
  for (const auto& args : cases) {
    SCOPED_TRACE(testing::PrintToString(args));
    Workdir dir;
    dir.WriteConfig(kConfig);
    Outcome run = dir.Vantrix(args);
    EXPECT_EQ(run.status, 1);
    EXPECT_TRUE(run.out.starts_with(
        "Tool to register a host with Calderwyn and generate X.509 certificates for users.\n"))
        << run.out;
    EXPECT_NE(run.out.find("host        Register host with Calderwyn"), std::string::npos);
    EXPECT_EQ(run.err, kSubcommandRequired);
    EXPECT_FALSE(run.logFileExists);
  }
}

// Help flags end the run with status 0 before the configuration is looked for, even when a
// required flag such as --username is absent.
TEST(CommandLine, HelpFlagNeedsNoConfiguration) {
  struct Case {
    std::vector<std::string> args;
    const char* starts;
  } cases[] = {
      {{"host", "--help"}, "Register host with Calderwyn\n\nUsage:\n  vantrix host [flags]\n"},
      {{"x509", "-h"}, "Generate x509 for user\n\nUsage:\n  vantrix x509 [flags]\n"},
      {{"--help"}, "Tool to register a host"},
      {{"x509", "--rotation", "-h"}, "Generate x509 for user"},  // required flags not checked
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    Workdir dir;  // no config.ini at all
    Outcome run = dir.Vantrix(c.args);
    EXPECT_EQ(run.status, 0);
    EXPECT_TRUE(run.out.starts_with(c.starts)) << run.out;
    EXPECT_EQ(run.err, "");
  }
}

TEST(CommandLine, X509HelpListsItsFlagsAndTheGlobalOnes) {
  Workdir dir;
  Outcome run = dir.Vantrix({"x509", "--help"});
  for (const char* expected :
       {"  -u, --username string", "Username to issue x.509 for", "  -p, --password string",
        "VANTRIX_PASSWORD environment variable.", "  -c, --common-name string", "      --rotation ",
        "      --skip-revoke ", "  -h, --help ", "help for x509", "Global Flags:",
        "Path to configuration file (default \"config.ini\")", "Alternative Calderwyn URL"})
    EXPECT_NE(run.out.find(expected), std::string::npos) << expected << "\n" << run.out;
}

// The help subcommand, unlike the --help flag, goes through start-up. Without config.ini it fails
// with status 1; with a config it creates the log file before printing help.
TEST(CommandLine, HelpSubcommandRunsTheStartUpHook) {
  Workdir dir;
  Outcome missing = dir.Vantrix({"help", "host"});
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.out, "Could not load configuration file config.ini. Exiting...\n");

  dir.WriteConfig(kConfig);
  Outcome run = dir.Vantrix({"help", "host"});
  EXPECT_EQ(run.status, 0);
  EXPECT_TRUE(run.out.starts_with("Register host with Calderwyn\n")) << run.out;
  EXPECT_TRUE(run.logFileExists);

  Outcome root = dir.Vantrix({"help"});
  EXPECT_EQ(root.status, 0);
  EXPECT_TRUE(root.out.starts_with("Tool to register a host")) << root.out;
}

// A flag error prints "Error: " and the message on stderr, then the fatal line. Nothing reaches
// stdout and no log file is created.
TEST(CommandLine, FlagErrorsEndBeforeStartUp) {
  struct Case {
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {{"host", "--foo"}, "unknown flag: --foo"},
      {{"--rotation", "x509", "-u", "a"}, "unknown flag: --rotation"},
      {{"x509", "-x"}, "unknown shorthand flag: 'x' in -x"},
      {{"x509", "-u"}, "flag needs an argument: 'u' in -u"},
      {{"x509", "--username"}, "flag needs an argument: --username"},
      {{"host", "---config"}, "bad flag syntax: ---config"},
      {{"x509", "--skip-revoke=maybe"},
       "invalid argument \"maybe\" for \"--skip-revoke\" flag: parsing \"maybe\": invalid syntax"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    Workdir dir;
    dir.WriteConfig(kConfig);
    Outcome run = dir.Vantrix(c.args);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "");
    // In the fatal line, the message's double quotes are backslash-escaped. The loop inserts a
    // backslash before each quote and then steps past both characters. Example: "maybe" becomes
    // \"maybe\".
    std::string quoted = c.message;
    for (size_t at = 0; (at = quoted.find('"', at)) != std::string::npos; at += 2)
      quoted.insert(at, "\\");
    EXPECT_EQ(run.err,
              "Error: " + c.message + "\nlevel=fatal msg=\"Fatal error: " + quoted + "\"\n");
    EXPECT_FALSE(run.logFileExists);
  }
}

// Each configuration that cannot be loaded, whether absent, malformed or a directory, prints one
// line on stdout and exits 1. The line shows the path as given: config.ini by default, or the
// value of --config.
TEST(CommandLine, ConfigurationThatDoesNotLoad) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    const char* file;  // written as the configuration, or nullptr
    const char* shown;
  } cases[] = {
      {"missing", {"host"}, nullptr, "config.ini"},
      {"missing with --alt-url", {"host", "--alt-url", "https://x"}, nullptr, "config.ini"},
      {"named by --config", {"x509", "-u", "a", "--config", "other.ini"}, nullptr, "other.ini"},
      {"malformed", {"host"}, "[agent]\njust a word\n", "config.ini"},
      {"directory", {"host", "--config", "."}, nullptr, "."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Workdir dir;
    if (c.file) dir.WriteConfig(c.file);
    Outcome run = dir.Vantrix(c.args);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out,
              std::string("Could not load configuration file ") + c.shown + ". Exiting...\n");
    EXPECT_EQ(run.err, "");
  }
}

// A log file that cannot be opened gives status 2 and the system error in "open <path>: <text>"
// form. A missing key, or a section named [Agent] instead of [agent], leaves the path empty.
TEST(CommandLine, LogFileThatCannotBeOpenedExitsWithTwo) {
  struct Case {
    const char* config;
    const char* error;
  } cases[] = {
      {"[agent]\ncsr-log-file = missing/dir/x.log\n",
       "open missing/dir/x.log: no such file or directory"},
      {"[agent]\n", "open : no such file or directory"},
      {"[Agent]\ncsr-log-file = vantrix.log\n", "open : no such file or directory"},
      {"[agent]\ncsr-log-file = .\n", "open .: is a directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.config);
    Workdir dir;
    dir.WriteConfig(c.config);
    Outcome run = dir.Vantrix({"host"});
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.out, std::string("Could not open log file\nFailed to initialize logger: ") +
                           c.error + "\n");
  }
}

// Required flags are checked after start-up, so the fatal line reaches both stdout and the log
// file, while stderr holds the plain error. The extra positional word is not reported.
TEST(CommandLine, MissingUsernameIsReportedAfterStartUp) {
  Workdir dir;
  dir.WriteConfig(kConfig);
  Outcome run = dir.Vantrix({"x509", "extra"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "Error: required flag(s) \"username\" not set\n");
  const std::string fatal =
      "level=fatal msg=\"Fatal error: required flag(s) \\\"username\\\" not set\"\n";
  EXPECT_EQ(run.out, fatal);
  EXPECT_EQ(run.log, fatal);
}

// The action's log lines go to stdout and the log file alike, and the error text itself also goes
// to stderr.
TEST(CommandLine, ActionErrorGoesToStderrAndTheFatalLineToTheLog) {
  Workdir dir;
  dir.WriteConfig(kConfig);  // no crypto-dir
  Outcome run = dir.Vantrix({"x509", "-u", "svc1", "--common-name", "node7"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "Error: Configuration property agent/crypto-dir is not set!\n");
  const std::string expected =
      "level=info msg=\"Generating X.509 for user svc1\"\n"
      "level=info msg=\"State store file does not exist, created new\"\n"
      "level=fatal msg=\"Fatal error: Configuration property agent/crypto-dir is not set!\"\n";
  EXPECT_EQ(run.out, expected);
  EXPECT_EQ(run.log, expected);
}

// The level set in the configuration filters stdout: error keeps only the fatal line, and panic
// drops even that. An unknown word prints a notice and logs at info. The exit status stays 1 in
// every case.
TEST(CommandLine, LoggingLevels) {
  struct Case {
    const char* level;
    const char* out;
  } cases[] = {
      {"error",
       "level=fatal msg=\"Fatal error: Configuration property agent/crypto-dir is not set!\"\n"},
      {"panic", ""},
      {"verbose",
       "Could not parse logging level, defaults to INFO\n"
       "level=info msg=\"Generating X.509 for user svc1\"\n"
       "level=info msg=\"State store file does not exist, created new\"\n"
       "level=fatal msg=\"Fatal error: Configuration property agent/crypto-dir is not set!\"\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.level);
    Workdir dir;
    dir.WriteConfig(std::string(kConfig) + "logging-level = " + c.level + "\n");
    Outcome run = dir.Vantrix({"x509", "-u", "svc1"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, c.out);
  }
}

}  // namespace
}  // namespace vantrix::e2e
