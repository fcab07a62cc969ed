/*
 * Pins every line form to literal expected strings: Rfc3339 under several TZ rules, plain and
 * coloured lines, the elapsed stamp and level parsing. Tests whose output depends on the local
 * zone derive from ZoneFixture, which sets TZ through UseZone and puts the earlier value back in
 * TearDown. Each change is followed by tzset so that localtime_r sees it. Each zone-dependent case
 * formats the same instant from Moment, so only the zone changes between expectations.
 */
#include "logging/line_format.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <ctime>
#include <string>

namespace vantrix::logging {
namespace {

// Fixed zone for the test's duration; the zone of the machine must not leak
// into the expected lines.
class ZoneFixture : public ::testing::Test {
 protected:
  // Runs after each test, even one whose expectations failed, restoring the value saved by the
  // first UseZone.
  void TearDown() override {
    if (saved_)
      setenv("TZ", saved_->c_str(), 1);
    else
      unsetenv("TZ");
    tzset();
  }
  void UseZone(const char* tz) {
    // Saves only on the first call, so a test that switches zones several times still restores the
    // value from before the test.
    if (!saved_) {
      const char* old = getenv("TZ");
      saved_ = old ? std::string(old) : std::string();
    }
    setenv("TZ", tz, 1);
    tzset();
  }

 private:
  std::optional<std::string> saved_;
};

// 2026-12-15T20:58:32Z.
WallTime Moment() {
  return std::chrono::system_clock::from_time_t(1797368312);
}

using Rfc3339Test = ZoneFixture;

// POSIX TZ strings count the offset west of UTC, so "CET-1" prints "+01:00". The instant falls
// outside both daylight-saving rules, and "+05:30" carries 20:58:32 past midnight to 02:28:32.
TEST_F(Rfc3339Test, LocalTimeWithOffsetOrZ) {
  const struct {
    const char* tz;
    const char* text;
  } cases[] = {
      {"UTC0", "2026-12-15T20:58:32Z"},
      {"CET-1CEST,M3.5.0,M10.5.0/3", "2026-12-15T21:58:32+01:00"},
      {"EST5EDT,M3.2.0,M11.1.0", "2026-12-15T15:58:32-05:00"},
      {"<+0530>-5:30", "2026-12-16T02:28:32+05:30"},
      {"<-0930>9:30", "2026-12-15T11:28:32-09:30"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tz);
    UseZone(c.tz);
    EXPECT_EQ(Rfc3339(Moment()), c.text);
  }
  UseZone("UTC0");
  EXPECT_EQ(Rfc3339(std::chrono::system_clock::from_time_t(0)), "1970-01-01T00:00:00Z");
  // Fractions of a second are cut, not rounded.
  EXPECT_EQ(Rfc3339(Moment() + std::chrono::milliseconds(999)), "2026-12-15T20:58:32Z");
}

using PlainLineTest = ZoneFixture;

// The cases show which messages stay bare (letters and -._/@^+) and which get quoted: spaces,
// quotes, newlines escaped as \n, and non-ASCII text. An empty message drops msg= altogether.
TEST_F(PlainLineTest, Forms) {
  UseZone("CET-1CEST,M3.5.0,M10.5.0/3");
  const std::string time = R"(time="2026-12-15T21:58:32+01:00")";
  const struct {
    Level level;
    std::string message;
    std::string line;
  } cases[] = {
      {Level::info, "Starting", time + " level=info msg=Starting\n"},
      {Level::info, "a-b.c_d/e@f^g+h", time + " level=info msg=a-b.c_d/e@f^g+h\n"},
      {Level::error, "Could not open file",
       time + R"( level=error msg="Could not open file")"
              "\n"},
      {Level::debug, "url: https://x",
       time + R"( level=debug msg="url: https://x")"
              "\n"},
      {Level::fatal, R"(Fatal error: bad "x")",
       time + R"( level=fatal msg="Fatal error: bad \"x\"")"
              "\n"},
      {Level::error, "step failed\nboom\n",
       time + R"( level=error msg="step failed\nboom\n")"
              "\n"},
      {Level::warning, "", time + " level=warning\n"},
      {Level::panic, "x", time + " level=panic msg=x\n"},
      {Level::trace, "caf\u00e9", time + " level=trace msg=\"caf\u00e9\"\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(FormatPlainLine(Moment(), c.level, c.message), c.line);
  }
}

TEST(ColouredLine, Forms) {
  // Padding is 44 minus the message's character count: "boom" takes 40, "Fatal error: x" 30, "été"
  // 41 and an empty message 44, while 50 characters get none.
  const std::string pad40(40, ' ');
  const struct {
    Level level;
    std::string stamp;
    std::string message;
    std::string line;
  } cases[] = {
      {Level::fatal, "0000", "Fatal error: x",
       "\x1b[31mFATA\x1b[0m[0000] Fatal error: x" + std::string(30, ' ') + " \n"},
      {Level::panic, "0001", "boom", "\x1b[31mPANI\x1b[0m[0001] boom" + pad40 + " \n"},
      {Level::error, "0001", "boom", "\x1b[31mERRO\x1b[0m[0001] boom" + pad40 + " \n"},
      {Level::warning, "0001", "boom", "\x1b[33mWARN\x1b[0m[0001] boom" + pad40 + " \n"},
      {Level::info, "0001", "boom", "\x1b[36mINFO\x1b[0m[0001] boom" + pad40 + " \n"},
      {Level::debug, "0001", "boom", "\x1b[37mDEBU\x1b[0m[0001] boom" + pad40 + " \n"},
      {Level::trace, "0001", "boom", "\x1b[37mTRAC\x1b[0m[0001] boom" + pad40 + " \n"},
      // One trailing newline goes; the rest of the message is written raw.
      {Level::info, "12345", "two\n\n", "\x1b[36mINFO\x1b[0m[12345] two\n" + pad40 + " \n"},
      // Padding counts characters, not bytes.
      {Level::info, "0002", "\u00e9t\u00e9",
       "\x1b[36mINFO\x1b[0m[0002] \u00e9t\u00e9" + std::string(41, ' ') + " \n"},
      {Level::info, "2026-12-15T21:58:32+01:00", std::string(50, 'm'),
       "\x1b[36mINFO\x1b[0m[2026-12-15T21:58:32+01:00] " + std::string(50, 'm') + " \n"},
      {Level::info, "0000", "", "\x1b[36mINFO\x1b[0m[0000] " + std::string(44, ' ') + " \n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    EXPECT_EQ(FormatColouredLine(c.level, c.stamp, c.message), c.line);
  }
}

TEST(ElapsedStamp, WholeSecondsPaddedToFourDigits) {
  using std::chrono::milliseconds;
  EXPECT_EQ(ElapsedStamp(milliseconds(0)), "0000");
  // 1999 ms truncates to one second.
  EXPECT_EQ(ElapsedStamp(milliseconds(1999)), "0001");
  EXPECT_EQ(ElapsedStamp(std::chrono::seconds(754)), "0754");
  // Past four digits nothing is cut.
  EXPECT_EQ(ElapsedStamp(std::chrono::seconds(123456)), "123456");
}

// No trimming and no prefix matching: " info", "warnin" and "information" are rejected.
TEST(ParseLevel, NamesInAnyCase) {
  const struct {
    const char* name;
    std::optional<Level> level;
  } cases[] = {
      {"panic", Level::panic},  {"FATAL", Level::fatal},     {"Error", Level::error},
      {"warn", Level::warning}, {"WARNING", Level::warning}, {"info", Level::info},
      {"INFO", Level::info},    {"debug", Level::debug},     {"Debug", Level::debug},
      {"DEBUG", Level::debug},  {"tRaCe", Level::trace},     {"verbose", std::nullopt},
      {"", std::nullopt},       {" info", std::nullopt},     {"information", std::nullopt},
      {"warnin", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ParseLevel(c.name), c.level);
  }
  // Parsing accepts "warn", yet lines always spell the level "warning".
  EXPECT_EQ(LevelName(Level::warning), "warning");
}

}  // namespace
}  // namespace vantrix::logging
