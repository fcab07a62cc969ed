#include "crypto/crypto_directory.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "crypto/crypto_test_support.h"
#include "crypto/x509.h"

namespace vantrix::crypto {
namespace {

TEST(ExpandReplacement, DollarFormsFollowTheTemplateRules) {
  struct Case {
    std::string_view text, expected;
  } cases[] = {
      {"/home/alice", "/home/alice"},
      {"/home/a$b", "/home/a"},      // a name yields nothing
      {"/home/a$b/c", "/home/a/c"},  // the name ends at "/"
      {"/home/a$$b", "/home/a$b"},   // "$$" is one "$"
      {"/home/a$/b", "/home/a$/b"},  // "$" before a non-name character
      {"/home/a$", "/home/a$"},      // "$" at the end
      {"a${b}c", "ac"},              // braced name
      {"a${b", "a${b"},              // brace not closed
      {"a${}c", "a${}c"},            // empty braced name
      {"a${b-c}d", "a${b-c}d"},      // brace not right after the name
      {"svc$0", "svc${USER}"},       // "$0" is the placeholder
      {"x${0}y", "x${USER}y"},
      {"$00", ""},                   // only "0" itself names the match
      {"$1", ""},                    // no groups to refer to
      {"$0x", ""},                   // "0x" is a name of its own
      {"a$_b/c", "a/c"},             // "_" is a name character
      {"a$\u00e9t\u00e9/c", "a/c"},  // so are letters of other scripts
      {"a$\xff", "a$\xff"},          // an invalid byte is not
      {"$$$", "$$"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.text));
    EXPECT_EQ(ExpandReplacement(c.text, USER_PLACEHOLDER), c.expected);
  }
  EXPECT_EQ(ExpandReplacement("/h$0", HOME_PLACEHOLDER), "/h${HOME}");
}

TEST(ResolveCryptoDirectory, FillsPlaceholdersWithHomeBeforeUser) {
  struct Case {
    std::string_view configured, username, home, expected;
    bool homeLookedUp;
  } cases[] = {
      {"/srv/certs/${USER}", "analyst", "", "/srv/certs/analyst", false},
      {"/srv/${USER}/${USER}", "analyst", "", "/srv/analyst/analyst", false},
      {"${HOME}/certs/${USER}", "analyst", "/home/analyst", "/home/analyst/certs/${USER}", true},
      {"${HOME}/a/${HOME}", "analyst", "/h", "/h/a//h", true},
      {"$HOME/certs", "analyst", "", "$HOME/certs", false},
      {"${home}/certs", "analyst", "", "${home}/certs", false},
      {"/etc/certs/", "analyst", "", "/etc/certs/", false},
      {"relative/${USER}", "a", "", "relative/a", false},
      {"/data/${USER}", "svc$0", "", "/data/svc${USER}", false},
      {"/data/${USER}", "a$$b", "", "/data/a$b", false},
      {"/data/${USER}", "", "", "/data/", false},
      {"${HOME}/k", "u", "/home/a$b", "/home/a/k", true},
      {"${HOME}/k", "u", "/home/a$$b", "/home/a$b/k", true},
      {"${HOME}/k", "u", "/home/a$/b", "/home/a$/b/k", true},
      {"${HOME}/k", "u", "/h/$0", "/h/${HOME}/k", true},  // inserted text is not searched again
      {"${USER}${HOME}", "u", "/h", "${USER}/h", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.configured) + " user " + std::string(c.username));
    bool lookedUp = false;
    auto resolved = ResolveCryptoDirectory(c.configured, c.username, [&]() -> Result<std::string> {
      lookedUp = true;
      return std::string(c.home);
    });
    ASSERT_TRUE(resolved) << resolved.error().message;
    EXPECT_EQ(*resolved, c.expected);
    EXPECT_EQ(lookedUp, c.homeLookedUp);
  }
}

TEST(ResolveCryptoDirectory, FailsOnEmptyValueOrFailedHomeLookup) {
  auto noLookup = []() -> Result<std::string> {
    ADD_FAILURE() << "home looked up";
    return std::string();
  };
  auto empty = ResolveCryptoDirectory("", "analyst", noLookup);
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().message, "Configuration property agent/crypto-dir is not set!");

  auto failed = ResolveCryptoDirectory("${HOME}/x", "ghost", []() -> Result<std::string> {
    return Fail("user: unknown user ghost");
  });
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message, "user: unknown user ghost");
}

TEST(HomeDirectory, ReadsTheUserDatabase) {
  // Run as root (as CI does), "root" is the process's own entry, found by
  // user ID; "daemon" is looked up by name.
  auto root = HomeDirectory("root");
  ASSERT_TRUE(root) << root.error().message;
  EXPECT_EQ(*root, "/root");
  auto daemon = HomeDirectory("daemon");
  ASSERT_TRUE(daemon) << daemon.error().message;
  EXPECT_EQ(*daemon, "/usr/sbin");
}

TEST(HomeDirectory, UnknownUserIsLoggedAndReturned) {
  test::LogCapture log;
  auto missing = HomeDirectory("no-such-user-vx");
  std::string logged = log.Take();
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, "user: unknown user no-such-user-vx");
  EXPECT_NE(logged.find("Could not get information for user no-such-user-vx / "
                        "user: unknown user no-such-user-vx"),
            std::string::npos)
      << logged;
}

// The record's own resolution reads [agent] crypto-dir from its
// configuration; a cheap key keeps these cases fast.
TEST(GenerateKeys, ResolvesTheCryptoDirectoryFromTheConfiguration) {
  struct Case {
    std::string_view configured, username, expected, error;
  } cases[] = {
      {"/srv/certs/${USER}", "analyst", "/srv/certs/analyst", ""},
      {"${HOME}/certs/${USER}", "root", "/root/certs/${USER}", ""},
      {"/etc/certs/", "no-such-user-vx", "/etc/certs/", ""},
      {"${HOME}/certs", "no-such-user-vx", "", "user: unknown user no-such-user-vx"},
      {"", "analyst", "", "Configuration property agent/crypto-dir is not set!"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.configured));
    auto conf = test::ConfigWithCryptoDir(c.configured);
    X509 material;
    material.KeySize = 512;
    material.Conf = conf.get();
    material.Username = std::string(c.username);
    auto generated = material.GenerateKeys();
    if (c.error.empty()) {
      ASSERT_TRUE(generated) << generated.error().message;
    } else {
      ASSERT_FALSE(generated);
      EXPECT_EQ(generated.error().message, c.error);
    }
    EXPECT_EQ(material.CryptoDirectory, c.expected);
    // The key pair stays even when the directory could not be resolved.
    EXPECT_TRUE(material.GenerateCSR()) << "no key pair kept";
  }
}

}  // namespace
}  // namespace vantrix::crypto
