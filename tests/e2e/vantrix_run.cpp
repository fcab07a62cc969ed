/*
 * Runs the vantrix binary as a child process in a fresh temporary directory. It collects the exit
 * status, stdout, stderr and log file, each with time fields removed so tests can compare whole
 * lines exactly.
 */
#include "e2e/vantrix_run.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

namespace vantrix::e2e {
namespace {

// Throws on failure, because the Workdir constructor has no other way to report an error.
test_support::TempDir makeDir() {
  auto dir = test_support::TempDir::Create();
  if (!dir) throw std::runtime_error(dir.error().message);
  return std::move(*dir);
}

}  // namespace

Workdir::Workdir() : dir_(makeDir()) {}

void Workdir::WriteConfig(const std::string& text, const std::string& name) const {
  auto written = dir_.WriteFile(name, text);
  ASSERT_TRUE(written) << written.error().message;
}

// Removes each time="..." field and the one space after it. An unclosed field stops the scan, and
// the rest is kept as it is. Example: time="x" level=info becomes level=info.
std::string WithoutTimes(const std::string& text) {
  static constexpr std::string_view kField = "time=\"";
  std::string out;
  size_t pos = 0;
  for (size_t at; (at = text.find(kField, pos)) != std::string::npos;) {
    size_t close = text.find('"', at + kField.size());
    if (close == std::string::npos) break;
    out.append(text, pos, at - pos);
    pos = close + 1;
    if (pos < text.size() && text[pos] == ' ') ++pos;
  }
  out.append(text, pos);
  return out;
}

Outcome Workdir::Vantrix(const std::vector<std::string>& args, const std::vector<std::string>& env,
                         const std::string& logFile) const {
  test_support::ProcessSpec plan;
  plan.argv = {VANTRIX_BINARY};
  plan.argv.insert(plan.argv.end(), args.begin(), args.end());
  // HOME points at the work directory and TZ is UTC. Only the sanitizer options below and the
  // test's own entries are added to this list.
  plan.env = {"PATH=/usr/bin:/bin", "HOME=" + path(), "TZ=UTC"};
  // A sanitizer build checks the children too (leaks included), with the
  // options it was given, unless the test sets its own.
  for (const char* name : {"ASAN_OPTIONS", "LSAN_OPTIONS", "UBSAN_OPTIONS"}) {
    const char* value = std::getenv(name);
    const std::string prefix = std::string(name) + "=";
    bool own = std::any_of(env.begin(), env.end(),
                           [&](const std::string& e) { return e.starts_with(prefix); });
    if (value && !own) plan.env.push_back(prefix + value);
  }
  // The test's own entries go last.
  plan.env.insert(plan.env.end(), env.begin(), env.end());
  plan.cwd = path();
  plan.timeout = std::chrono::seconds(60);

  Outcome run;
  auto result = test_support::RunProcess(plan);
  EXPECT_TRUE(result) << result.error().message;
  // When the process cannot be run, EXPECT_TRUE records the failure and a default-constructed
  // Outcome is returned.
  if (!result) return run;
  EXPECT_FALSE(result->timed_out);
  // -1 when the result holds no exit status.
  run.status = result->exit_status.value_or(-1);
  run.out = WithoutTimes(result->out);
  run.err = WithoutTimes(result->err);
  // The log path is joined to the work directory. If the file cannot be read, logFileExists is
  // false.
  auto log = test_support::ReadFile(Join(logFile));
  run.logFileExists = log.has_value();
  if (log) run.log = WithoutTimes(*log);
  return run;
}

}  // namespace vantrix::e2e
