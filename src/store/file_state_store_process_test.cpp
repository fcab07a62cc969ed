// Several processes on one state file: saves killed at random moments, and
// saves racing each other.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <random>
#include <string>
#include <vector>

#include "store/file_state_store.h"
#include "store/state_json.h"
#include "store/store_test_dir.h"

namespace vantrix::store {
namespace {

using testing::ReadFileText;
using testing::TempFilesIn;
using testing::TestDir;

// Forked children get their own copies of dir and conf, whose state-store key points every process
// at the same directory.
class FileStateStoreProcessTest : public ::testing::Test {
 protected:
  FileStateStoreProcessTest() { conf.Set("agent", "state-store", dir.path()); }

  std::string StateFile() const { return dir.Join(CRYPTO_MATERIAL_STATE_STORE); }

  // Load, change one user's entry with change, Save: one run of the command.
  template <typename Change>
  bool Issue(const std::string& user, Change change) {
    FileStateStore store(conf);
    if (!store.Load()) return false;
    Result<State*> state = store.State();
    if (!state) return false;
    // For a new user, operator[] creates a default-constructed element, so the first change starts
    // from it.
    change((*state)->CryptoStateStore[user]);
    return static_cast<bool>(store.Save());
  }

  State ReadState() {
    Result<State> state = DecodeState(ReadFileText(StateFile()));
    EXPECT_TRUE(state) << state.error().message;
    return state.value_or(State{});
  }

  TestDir dir;
  config::Config conf;
};

// Forty rounds each fork a child that saves in a loop and is SIGKILLed at a random point after its
// first save. After every kill the file must still parse and hold both users.
TEST_F(FileStateStoreProcessTest, KilledSavesLeaveAWholeFile) {
  ASSERT_TRUE(Issue("parent", [](CryptoElement& e) { e = {1, "p"}; }));
  // A fixed seed makes the kill delays the same from run to run.
  std::mt19937 random(12345);
  int64_t last_seen = 0;
  for (int round = 0; round < 40; ++round) {
    SCOPED_TRACE(round);
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      close(ready[0]);
      for (bool told = false;; told = true) {
        if (!Issue("child", [](CryptoElement& e) { ++e.CryptoVersion; })) _exit(2);
        // The pipe byte is sent only after the first successful save, so the parent never kills a
        // child that has saved nothing.
        if (!told && write(ready[1], "x", 1) != 1) _exit(3);
      }
    }
    close(ready[1]);
    // Once the first save is done, kill the child somewhere in a later one.
    char byte;
    ASSERT_EQ(read(ready[0], &byte, 1), 1);
    close(ready[0]);
    usleep(std::uniform_int_distribution<useconds_t>(0, 3000)(random));
    kill(child, SIGKILL);
    int status;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status)) << "child ended with " << status;

    State state = ReadState();
    ASSERT_TRUE(state.CryptoStateStore.contains("parent") &&
                state.CryptoStateStore.contains("child"))
        << EncodeState(state);
    EXPECT_EQ(state.CryptoStateStore["parent"], (CryptoElement{1, "p"}));
    int64_t version = state.CryptoStateStore["child"].CryptoVersion;
    // Each child loads the previous round's version and saves at least once, so the version must
    // grow by at least one per round.
    EXPECT_GE(version, last_seen + 1);
    last_seen = version;
    // At most the killed child's own temporary file; earlier ones are gone.
    EXPECT_LE(TempFilesIn(dir.path()).size(), 1u);
  }
  // A final save by the parent removes any leftover temporary file and keeps the child's last
  // version.
  ASSERT_TRUE(Issue("parent", [](CryptoElement& e) { e = {2, "p"}; }));
  EXPECT_TRUE(TempFilesIn(dir.path()).empty());
  EXPECT_EQ(ReadState().CryptoStateStore.at("child").CryptoVersion, last_seen);
}

// Four processes each issue 20 different users at the same time. The directory lock and the merge
// in Save must keep all 80 entries.
TEST_F(FileStateStoreProcessTest, ConcurrentSavesForDifferentUsersLoseNothing) {
  constexpr int kProcesses = 4;
  constexpr int kUsersEach = 20;
  int start[2];
  ASSERT_EQ(pipe(start), 0);
  std::vector<pid_t> children;
  for (int p = 0; p < kProcesses; ++p) {
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      close(start[1]);
      char byte;
      // read returns 0 only at end of file, which comes once the parent has closed its write end
      // after forking every child, so all children start together.
      if (read(start[0], &byte, 1) != 0) _exit(3);  // all start when the pipe closes
      for (int u = 0; u < kUsersEach; ++u) {
        std::string user = "p" + std::to_string(p) + "-u" + std::to_string(u);
        if (!Issue(user, [&](CryptoElement& e) { e = {u + 1, user}; })) _exit(2);
      }
      _exit(0);
    }
    children.push_back(child);
  }
  close(start[0]);
  close(start[1]);
  for (pid_t child : children) {
    int status;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
  }

  State state = ReadState();
  EXPECT_EQ(state.CryptoStateStore.size(), static_cast<size_t>(kProcesses * kUsersEach));
  for (int p = 0; p < kProcesses; ++p) {
    for (int u = 0; u < kUsersEach; ++u) {
      std::string user = "p" + std::to_string(p) + "-u" + std::to_string(u);
      auto entry = state.CryptoStateStore.find(user);
      ASSERT_NE(entry, state.CryptoStateStore.end()) << user;
      EXPECT_EQ(entry->second, (CryptoElement{u + 1, user}));
    }
  }
  EXPECT_TRUE(TempFilesIn(dir.path()).empty());
}

}  // namespace
}  // namespace vantrix::store
