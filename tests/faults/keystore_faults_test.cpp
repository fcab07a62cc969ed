// Keystore scripts that misbehave, run by the real binary: one that leaves
// a child holding the output pipe, one that floods the pipe, one that
// ignores SIGTERM. The run ends within the script's deadline each time.

#include <signal.h>

#include <chrono>

#include "faults/issue_fixture.h"

namespace vantrix::faults {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::seconds;

class KeystoreFaults : public IssueFixture {
 protected:
  // Issues for svc1 and records how long the run took.
  e2e::Outcome TimedIssue() {
    auto started = Clock::now();
    e2e::Outcome run = Issue();
    took = Clock::now() - started;
    return run;
  }

  Clock::duration took{};
};

TEST_F(KeystoreFaults, ChildHoldingTheOutputOpenDoesNotHoldTheRun) {
  const std::string pidFile = dir.Join("sleeper.pid");
  SetScript("/bin/sleep 120 &\necho $! > " + pidFile + "\necho started\nexit 0\n");
  e2e::Outcome run = TimedIssue();
  auto sleeper = test_support::ReadFile(pidFile);
  if (sleeper && !sleeper->empty()) kill(std::stoi(*sleeper), SIGKILL);
  EXPECT_EQ(run.status, 0) << run.out << run.err;
  // Well before the sleeper would close the pipe, and within the deadline.
  EXPECT_LT(took, seconds(30 + 5));
}

TEST_F(KeystoreFaults, FloodedOutputIsDrainedAndOnlyPartlyKept) {
  const std::string flood = "/usr/bin/yes flood-line | /usr/bin/head -c 67108864\n";
  SetScript(flood + "exit 0\n");
  e2e::Outcome quiet = TimedIssue();
  EXPECT_EQ(quiet.status, 0) << quiet.err;
  EXPECT_LT(took, seconds(30 + 5));
  EXPECT_EQ(quiet.out.find("flood-line"), std::string::npos);

  SetScript(flood + "exit 3\n");
  e2e::Outcome failed = TimedIssue();
  EXPECT_EQ(failed.status, 1);
  EXPECT_LT(took, seconds(30 + 5));
  EXPECT_NE(failed.out.find("msg=\"Error executing keystore bash script: exit status 3\""),
            std::string::npos);
  EXPECT_NE(failed.out.find("flood-line\\n"), std::string::npos);
  EXPECT_LT(failed.out.size(), size_t{32} << 20);
  EXPECT_EQ(failed.err, "Error: exit status 3\n");
}

TEST_F(KeystoreFaults, ScriptThatIgnoresSigtermEndsTheRunNormally) {
  // The script sends itself the SIGTERM it ignores; the deadline itself is
  // shown in-process, where it can be shortened.
  SetScript("trap '' TERM\nkill -TERM $$\nkill -TERM 0\necho survived\nexit 0\n");
  e2e::Outcome run = TimedIssue();
  EXPECT_EQ(run.status, 0) << run.out << run.err;
  EXPECT_LT(took, seconds(30 + 5));
}

}  // namespace
}  // namespace vantrix::faults
