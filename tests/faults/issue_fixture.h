#pragma once
// A working directory for x509 runs of the real binary against the stand-in
// CA server: the state file in state/, the material in keys/, a keystore
// script that records its arguments, and helpers to look at the outcome.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "e2e/ca_server.h"
#include "e2e/vantrix_run.h"
#include "faults/fault_run.h"
#include "support/temp_dir.h"

namespace vantrix::faults {

class IssueFixture : public testing::Test {
 protected:
  void SetUp() override {
    ca = std::make_unique<e2e::CaServer>(dir);
    ASSERT_TRUE(test_support::MakeDirs(dir.Join("keys")));
    ASSERT_TRUE(test_support::MakeDirs(dir.Join("state")));
    // Appends "$0|$1|$2" so tests can see every run that reached it.
    SetScript("echo \"$0|$1|$2\" >> " + dir.Join("script.out") + "\n");
    WriteConfig("");
  }

  // The keystore script's body (after the interpreter line).
  void SetScript(const std::string& body) {
    ASSERT_TRUE(test_support::WriteFile(dir.Join("keystore.sh"), "#!/bin/sh\n" + body, 0755));
  }

  void WriteConfig(const std::string& extraAgentKeys) {
    dir.WriteConfig("[agent]\ncsr-log-file = vantrix.log\nstate-store = " + StateDir() +
                    "\ncrypto-dir = " + dir.Join("keys") +
                    "\nkeystore-script = " + dir.Join("keystore.sh") + "\nhostname = node7\n" +
                    extraAgentKeys + ca->ServerSection());
  }

  std::vector<std::string> IssueArgs(const std::string& user) const { return {"x509", "-u", user}; }
  std::vector<std::string> IssueEnv() const { return {"VANTRIX_PASSWORD=s3cret", ca->TrustEnv()}; }

  e2e::Outcome Issue(const std::string& user = "svc1") {
    return dir.Vantrix(IssueArgs(user), IssueEnv());
  }
  // The same run behind a wrapper program (see RunWrapped).
  e2e::Outcome IssueWrapped(const std::vector<std::string>& wrapper,
                            const std::string& user = "svc1") {
    return RunWrapped(dir, wrapper, IssueArgs(user), IssueEnv());
  }

  std::string StateDir() const { return dir.Join("state"); }
  std::string StatePath() const { return dir.Join("state/crypto_material_state.json"); }
  std::string State() const { return test_support::ReadFile(StatePath()).value_or("<none>"); }

  // The exact state file of one user svc1 with common name node7.
  static std::string StateOf(int version) {
    return R"({"crypto_state_store":{"svc1":{"crypto_version":)" + std::to_string(version) +
           R"(,"common_name":"node7"}}})";
  }

  size_t Count(const std::string& method) const {
    size_t n = 0;
    for (auto& r : ca->server().Requests()) n += r.method == method && r.path == "/ca/host";
    return n;
  }
  std::vector<std::string> Revoked() const {
    std::vector<std::string> targets;
    for (auto& r : ca->server().Requests())
      if (r.method == "DELETE") targets.push_back(r.target);
    return targets;
  }

  e2e::Workdir dir;
  std::unique_ptr<e2e::CaServer> ca;
};

}  // namespace vantrix::faults
