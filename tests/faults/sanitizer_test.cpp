// In the address-sanitizer build, LeakSanitizer runs in the vantrix
// processes that the end-to-end suites start, with the sanitizer options of
// the suite's own environment.

#include <cstdlib>
#include <fstream>

#include "faults/issue_fixture.h"

namespace vantrix::faults {
namespace {

using SanitizerFaults = IssueFixture;

#ifdef __SANITIZE_ADDRESS__
// The path of the sanitizer runtime this process has loaded, or "".
std::string LoadedAsanRuntime() {
  std::ifstream maps("/proc/self/maps");
  for (std::string line; std::getline(maps, line);) {
    size_t at = line.find('/');
    if (at != std::string::npos && line.find("/libasan.so", at) != std::string::npos)
      return line.substr(at);
  }
  return "";
}
#endif

TEST_F(SanitizerFaults, LeakInAChildFailsItsRun) {
#ifndef __SANITIZE_ADDRESS__
  GTEST_SKIP() << "built without the address sanitizer";
#else
  // Empty where the runtime is linked into each program (clang).
  const std::string runtime = LoadedAsanRuntime();
  // Reaches the children through the runner's environment.
  setenv("ASAN_OPTIONS", "exitcode=42", 1);

  e2e::Outcome clean = Issue();
  EXPECT_EQ(clean.status, 0) << clean.err;

  // A shared runtime must come first among preloaded libraries.
  std::vector<std::string> env = IssueEnv();
  env.push_back("LD_PRELOAD=" + (runtime.empty() ? "" : runtime + " ") + LEAK_ON_PURPOSE_LIBRARY);
  e2e::Outcome leaking = dir.Vantrix(IssueArgs("svc1"), env);
  EXPECT_EQ(leaking.status, 42) << leaking.err;
  EXPECT_NE(leaking.err.find("ERROR: LeakSanitizer: detected memory leaks"), std::string::npos)
      << leaking.err;
  EXPECT_NE(leaking.err.find("4321 byte(s)"), std::string::npos) << leaking.err;
#endif
}

}  // namespace
}  // namespace vantrix::faults
