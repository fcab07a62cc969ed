/*
 * Exercises Config through its public calls: Get's section rules and reference expansion with its
 * limits, GetOr's stored fallback, Set, concurrent use, and Load from real files. MustParse and
 * ExpectReads let table cases parse a text and compare one Get. ConfigLoad gives each test a fresh
 * temporary directory and removes it afterwards.
 */
#include "config/config.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "util/quote.h"

namespace vantrix::config {
namespace {

// A failed parse is recorded as a test failure but still yields an empty Config, so the case goes
// on and fails on its value rather than dereferencing nothing.
std::unique_ptr<Config> MustParse(std::string_view text) {
  Result<std::unique_ptr<Config>> config = Config::Parse(text);
  EXPECT_TRUE(config) << config.error().message;
  return config ? std::move(*config) : std::make_unique<Config>();
}

struct ReadCase {
  const char* text;
  const char* section;
  const char* key;
  const char* want;
};

void ExpectReads(const std::vector<ReadCase>& cases) {
  for (const ReadCase& c : cases) {
    SCOPED_TRACE(util::Quote(c.text) + " [" + c.section + "] " + c.key);
    EXPECT_EQ(MustParse(c.text)->Get(c.section, c.key), c.want);
  }
}

TEST(ConfigGet, ReadsOnlyTheNamedSection) {
  // In the second case crypto-dir exists only in the default section, and Get of [agent] does not
  // fall back to it. "[ agent ]" is not the section agent, and "100% sure" holds no reference, so
  // its % stays.
  ExpectReads({
      {"[agent]\ncrypto-dir = /srv/keys", "agent", "crypto-dir", "/srv/keys"},
      {"crypto-dir = /d\n[agent]\nhostname = h", "agent", "crypto-dir", ""},
      {"crypto-dir = /d\n[agent]\nhostname = h", "DEFAULT", "crypto-dir", "/d"},
      {"[ agent ]\nlogging-level = debug", "agent", "logging-level", ""},
      {"[agent]\nk = v", "nosuch", "k", ""},
      {"[agent]\nk = 100% sure", "agent", "k", "100% sure"},
  });
}

TEST(ConfigGet, ExpandsReferences) {
  // In "<%(a)s>" the first pass inserts a's stored "%(b)s", and the second pass looks b up in [s]
  // first, finding "own". A ";x" after a value is dropped unless the value is in backquotes.
  ExpectReads({
      {"base = /opt/site\n[agent]\ncrypto-dir = %(base)s/keys", "agent", "crypto-dir",
       "/opt/site/keys"},
      {"v = default\n[agent]\nv = own\nk = %(v)s", "agent", "k", "own"},
      {"a = x\n[s]\nk = %(a)s-%(a)s", "s", "k", "x-x"},
      {"a = 1\nb = 2\n[s]\nk = %(a)s%(b)s", "s", "k", "12"},
      // The referenced value goes in as stored; its references are found in
      // later passes, still looked up from the section of the key being read.
      {"a = %(b)s\nb = default\n[s]\nb = own\nk = <%(a)s>", "s", "k", "<own>"},
      {"[s]\na = %(b)s;x\nb = 2\nk = %(a)s", "s", "k", "2"},
      {"[s]\na = `%(b)s;x`\nb = 2\nk = %(a)s", "s", "k", "2;x"},
      // A name found nowhere stops the expansion where it stands.
      {"[agent]\nk = %(nowhere)s/x", "agent", "k", "%(nowhere)s/x"},
      {"a = 1\n[s]\nk = %(nowhere)s %(a)s", "s", "k", "%(nowhere)s %(a)s"},
      // A key naming itself takes the default section's key of that name.
      {"crypto-dir = /d\n[agent]\ncrypto-dir = %(crypto-dir)s/k", "agent", "crypto-dir", "/d/k"},
      {"[agent]\nk = %(k)s/x", "agent", "k", "%(k)s/x"},
      // Not references: these stay as written even though a exists.
      {"a = 1\n[s]\nk = %()s %(a) %(a)x %(a", "s", "k", "%()s %(a) %(a)x %(a"},
      {"a = 1\n[s]\nk = %()s%(a)s", "s", "k", "%()s1"},
  });
}

TEST(ConfigGet, StopsAfter99Passes) {
  // Each pass adds one "x", so the result shows how many passes ran.
  auto config = MustParse("a = x%(a)s\n");
  // The stored x plus one per pass over 99 passes gives 100 x's, followed by the reference that no
  // pass is left to replace.
  EXPECT_EQ(config->Get("DEFAULT", "a"), std::string(100, 'x') + "%(a)s");
}

TEST(ConfigGet, MutualReferencesDoNotExhaustMemory) {
  // Doubling on every pass would need 2^99 copies; the read stops once the
  // text would pass a megabyte and gives what it has.
  auto config = MustParse(
      "crypto-dir = %(crypto-dir)s%(crypto-dir)s\n[agent]\n"
      "crypto-dir = %(crypto-dir)s\n");
  // The [agent] key names itself, so each pass takes the default value and doubles the text from
  // 14 characters. After 16 passes the text holds 917504 characters; the next pass would reach
  // 1835008, over the 1048576 limit, so the 917504-character text is returned.
  std::string value = config->Get("agent", "crypto-dir");
  EXPECT_LE(value.size(), size_t{1} << 20);
  EXPECT_GT(value.size(), size_t{1} << 19);
  EXPECT_NE(value.find("%(crypto-dir)s"), std::string::npos);
}

TEST(ConfigGet, ReadsCreateEmptyKeysThatReferencesFind) {
  auto config = MustParse("later = from-default\n[agent]\nk = %(later)s/x\n");
  EXPECT_EQ(config->Get("agent", "k"), "from-default/x");
  // The read creates [agent] later, empty, which now shadows the default.
  EXPECT_EQ(config->Get("agent", "later"), "");
  EXPECT_EQ(config->Get("agent", "k"), "/x");

  // Reading nowhere creates it empty in [agent], so the reference that stopped expansion now
  // resolves to "".
  config = MustParse("[agent]\nk = %(nowhere)s/x\n");
  EXPECT_EQ(config->Get("agent", "nowhere"), "");
  EXPECT_EQ(config->Get("agent", "k"), "/x");
}

TEST(ConfigGetOr, StoresTheFallbackOnlyWhenEmpty) {
  struct Case {
    const char* text;
    const char* want;
  } cases[] = {
      {"[agent]\nhostname = h", "INFO"},
      {"[agent]\nlogging-level =", "INFO"},
      {"[agent]\nlogging-level = ;debug", "INFO"},
      {"empty =\n[agent]\nlogging-level = %(empty)s", "INFO"},
      {"[agent]\nlogging-level = debug", "debug"},
      {"level = debug\n[agent]\nlogging-level = %(level)s", "debug"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(util::Quote(c.text));
    // The appended line lands in [agent], the last section, so user finds the logging-level that
    // GetOr just stored. ";debug" is a comment that leaves the value empty, and %(empty)s expands
    // to "", so both of those cases take INFO.
    auto config = MustParse(std::string(c.text) + "\nuser = %(logging-level)s\n");
    EXPECT_EQ(config->GetOr("agent", "logging-level", "INFO"), c.want);
    // The stored value is what a reference now finds.
    EXPECT_EQ(config->Get("agent", "user"), c.want);
  }
}

TEST(ConfigSet, ReplacesOrCreatesTheValueInMemory) {
  // Set stores text unexpanded and expansion happens at each read, so url2 sees the new url along
  // with its %(host)s from the default section.
  auto config = MustParse("host = alt.example\n[server]\nurl = https://a\nurl2 = %(url)s/x\n");
  config->Set("server", "url", "https://%(host)s");
  EXPECT_EQ(config->Get("server", "url"), "https://alt.example");
  EXPECT_EQ(config->Get("server", "url2"), "https://alt.example/x");
  config->Set("new", "key", "v");
  EXPECT_EQ(config->Get("new", "key"), "v");
}

TEST(Config, ConcurrentReadsAndWrites) {
  auto config = MustParse("base = /b\n[agent]\nk = %(base)s/%(n)s\n");
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    // Every thread only ever sets n to "1", so k reads "/b/1" whatever the interleaving, while the
    // new k<t>_<i> keys are created under the exclusive lock. Thread 3's last key, k3_49, got the
    // fallback "v".
    threads.emplace_back([&config, t] {
      for (int i = 0; i < 500; ++i) {
        std::string own = "k" + std::to_string(t) + "_" + std::to_string(i % 50);
        config->Get("agent", own);
        config->GetOr("agent", own, "v");
        config->Set("agent", "n", "1");
        EXPECT_EQ(config->Get("agent", "k"), "/b/1");
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(config->Get("agent", "k3_49"), "v");
}

class ConfigLoad : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() / "config-test-XXXXXX").string();
    // mkdtemp rewrites the XXXXXX in place, so pattern then holds the created directory's name.
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override {
    if (dir_.empty()) return;
    // Restores owner read, write and search on the directory before removal, whatever mode a test
    // left it in.
    std::filesystem::permissions(dir_, std::filesystem::perms::owner_all);
    std::filesystem::remove_all(dir_);
  }

  std::string WriteFile(const std::string& name, std::string_view content) {
    std::string path = dir_ + "/" + name;
    std::ofstream(path, std::ios::binary) << content;
    return path;
  }

  std::string dir_;
};

TEST_F(ConfigLoad, ReadsTheFile) {
  // A UTF-8 byte order mark, CR LF line ends, an indented key, ":" as separator and a backquoted
  // value keeping ; and # all load, as the expected values show.
  std::string path = WriteFile("config.ini",
                               "\xEF\xBB\xBF"
                               "base = /opt/site\r\n[agent]\r\n  crypto-dir : %(base)s/keys\r\n"
                               "[server]\r\npassword = `se;cr#et`\r\nurl = https://a\r\n");
  Result<std::unique_ptr<Config>> config = Config::Load(path);
  ASSERT_TRUE(config) << config.error().message;
  EXPECT_EQ((*config)->Get("agent", "crypto-dir"), "/opt/site/keys");
  EXPECT_EQ((*config)->Get("server", "password"), "se;cr#et");
  EXPECT_EQ((*config)->Get("server", "url"), "https://a");
}

TEST_F(ConfigLoad, EmptyFileLoads) {
  Result<std::unique_ptr<Config>> config = Config::Load(WriteFile("config.ini", ""));
  ASSERT_TRUE(config) << config.error().message;
  EXPECT_EQ((*config)->GetOr("agent", "logging-level", "INFO"), "INFO");
}

TEST_F(ConfigLoad, Failures) {
  // A directory opens but fails on read, so its message starts with "read"; syntax errors name the
  // 1-based line of the bad text.
  struct Case {
    std::string path;
    std::string want;
  } cases[] = {
      {dir_ + "/missing.ini", "open " + dir_ + "/missing.ini: no such file or directory"},
      {dir_, "read " + dir_ + ": is a directory"},
      {WriteFile("word.ini", "[agent]\nword\n"), "line 2: key line without \"=\" or \":\""},
      {WriteFile("header.ini", "[agent\n"), "line 1: section header without \"]\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    Result<std::unique_ptr<Config>> config = Config::Load(c.path);
    ASSERT_FALSE(config);
    EXPECT_EQ(config.error().message, c.want);
  }
}

TEST_F(ConfigLoad, UnreadableFileFails) {
  std::string path = WriteFile("config.ini", "[agent]\nk = v\n");
  ASSERT_EQ(chmod(path.c_str(), 0), 0);
  const std::string want = "open " + path + ": permission denied";
  if (geteuid() != 0) {
    Result<std::unique_ptr<Config>> config = Config::Load(path);
    ASSERT_FALSE(config);
    EXPECT_EQ(config.error().message, want);
    return;
  }
  // Root reads files whatever their mode: a child that gives up root loads.
  ASSERT_EQ(chmod(dir_.c_str(), 0755), 0);
  EXPECT_EXIT(
      {
        constexpr uid_t kNobody = 65534;
        if (setgid(kNobody) != 0 || setuid(kNobody) != 0) std::_Exit(2);
        Result<std::unique_ptr<Config>> config = Config::Load(path);
        std::string got = config ? "loaded" : config.error().message;
        std::fprintf(stderr, "%s\n", got.c_str());
        std::_Exit(got == want ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace vantrix::config
