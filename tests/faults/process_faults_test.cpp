// The real binary killed with SIGKILL at moments spread over a whole x509
// run, and eight runs for eight users at once against one state file.

#include <openssl/pem.h>
#include <openssl/x509.h>
#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <random>
#include <thread>

#include "faults/issue_fixture.h"

namespace vantrix::faults {
namespace {

using Clock = std::chrono::steady_clock;

class ProcessFaults : public IssueFixture {
 protected:
  // The version in a state file of svc1 alone, written whole; -1 for
  // anything else (torn, empty, other users).
  int StoredVersion() const {
    const std::string prefix = R"({"crypto_state_store":{"svc1":{"crypto_version":)";
    const std::string suffix = R"(,"common_name":"node7"}}})";
    std::string state = State();
    if (state.size() <= prefix.size() + suffix.size() || !state.starts_with(prefix) ||
        !state.ends_with(suffix))
      return -1;
    std::string digits = state.substr(prefix.size(), state.size() - prefix.size() - suffix.size());
    if (digits.size() > 9 || digits.find_first_not_of("0123456789") != std::string::npos) return -1;
    return std::stoi(digits);
  }

  // The key file and the certificate file hold a matching pair.
  bool MaterialMatches() const {
    auto key = test_support::ReadFile(dir.Join("keys/svc1_priv.pem"));
    auto cert = test_support::ReadFile(dir.Join("keys/svc1_pub.pem"));
    if (!key || !cert) return false;
    BIO* keyBio = BIO_new_mem_buf(key->data(), static_cast<int>(key->size()));
    BIO* certBio = BIO_new_mem_buf(cert->data(), static_cast<int>(cert->size()));
    EVP_PKEY* pkey = PEM_read_bio_PrivateKey(keyBio, nullptr, nullptr, nullptr);
    X509* x509 = PEM_read_bio_X509(certBio, nullptr, nullptr, nullptr);
    bool matches = pkey && x509 && X509_check_private_key(x509, pkey) == 1;
    EVP_PKEY_free(pkey);
    X509_free(x509);
    BIO_free(keyBio);
    BIO_free(certBio);
    return matches;
  }

  bool TempFilesLeft() const {
    for (const auto& entry : std::filesystem::directory_iterator(StateDir()))
      if (entry.path().filename().string().starts_with(".")) return true;
    return false;
  }
};

TEST_F(ProcessFaults, KilledAtAnyMomentTheStateParsesAndTheNextRunSucceeds) {
  constexpr int kKills = 30;
  // One whole run to learn how long a run takes here.
  auto started = Clock::now();
  ASSERT_EQ(Issue().status, 0);
  const auto runTime = Clock::now() - started;
  ASSERT_EQ(StoredVersion(), 1);

  unsigned seed = std::random_device{}();
  if (const char* fixed = std::getenv("VANTRIX_FAULTS_SEED")) seed = std::stoul(fixed);
  RecordProperty("seed", std::to_string(seed));
  std::mt19937 random(seed);
  std::uniform_real_distribution<double> jitter(0.0, 1.0);

  int killed = 0, afterSave = 0;
  int version = 1;
  for (int i = 0; i < kKills; ++i) {
    // Moment i falls in the i-th of kKills equal slices of a run.
    auto moment = std::chrono::duration_cast<std::chrono::microseconds>(
        runTime * (i + jitter(random)) / kKills);
    SCOPED_TRACE("kill " + std::to_string(i) + " after " + std::to_string(moment.count()) +
                 " us, seed " + std::to_string(seed));
    auto run = BackgroundRun::Start(dir, IssueArgs("svc1"), IssueEnv(), dir.Join("killed"));
    ASSERT_TRUE(run) << run.error().message;
    std::this_thread::sleep_for(moment);
    run->Kill();
    int status = run->Wait();
    ASSERT_TRUE(status == -SIGKILL || status == 0) << status;
    killed += status == -SIGKILL;

    // The killed run saved its new version or did not; nothing in between.
    int afterKill = StoredVersion();
    ASSERT_TRUE(afterKill == version || afterKill == version + 1) << State();
    afterSave += status == -SIGKILL && afterKill == version + 1;

    e2e::Outcome next = Issue();
    ASSERT_EQ(next.status, 0) << next.out << next.err;
    version = StoredVersion();
    ASSERT_EQ(version, afterKill + 1) << State();
    EXPECT_TRUE(MaterialMatches());
    EXPECT_FALSE(TempFilesLeft());
  }
  RecordProperty("killed", std::to_string(killed));
  RecordProperty("killed_after_save", std::to_string(afterSave));
  std::cout << "killed " << killed << " of " << kKills << " runs (" << afterSave
            << " after saving the state), seed " << seed << "\n";
  EXPECT_GT(killed, 0) << "every run ended before its kill";
}

TEST_F(ProcessFaults, EightUsersAtOnceKeepAllEightEntries) {
  constexpr int kRuns = 8;
  for (int round = 1; round <= 2; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    std::vector<BackgroundRun> runs;
    for (int i = 0; i < kRuns; ++i) {
      std::string user = "svc" + std::to_string(i);
      auto run = BackgroundRun::Start(dir, IssueArgs(user), IssueEnv(), dir.Join(user));
      ASSERT_TRUE(run) << run.error().message;
      runs.push_back(std::move(*run));
    }
    for (int i = 0; i < kRuns; ++i) {
      std::string user = "svc" + std::to_string(i);
      EXPECT_EQ(runs[i].Wait(), 0) << test_support::ReadFile(dir.Join(user + ".out")).value_or("");
    }
    std::string expected;
    for (int i = 0; i < kRuns; ++i)
      expected += std::string(i ? "," : "") + "\"svc" + std::to_string(i) +
                  "\":{\"crypto_version\":" + std::to_string(round) + ",\"common_name\":\"node7\"}";
    EXPECT_EQ(State(), "{\"crypto_state_store\":{" + expected + "}}");
  }
  // The second round revoked each user's first certificate, once.
  auto revoked = Revoked();
  std::sort(revoked.begin(), revoked.end());
  std::vector<std::string> expected;
  for (int i = 0; i < kRuns; ++i)
    expected.push_back("/ca/host?certId=node7__svc" + std::to_string(i) + "__0");
  EXPECT_EQ(revoked, expected);
}

}  // namespace
}  // namespace vantrix::faults
