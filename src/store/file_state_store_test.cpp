/*
 * Tests FileStateStore within one process: the Load, State, Save sequence, its log messages, how
 * the path is joined, uninitialised and failed loads, the JSON form written, file modes and
 * ownership, symbolic links, failed writes, a file corrupted before Save, and the merge of two
 * stores' changes. It also tests LockedDirectory::Holds. FileStateStoreTest points the state-store
 * key at a fresh TestDir. Issue performs one Load, sets one user and Saves, as a single command
 * run would. Logged captures standard error, where the logger writes when Init has not run.
 */
#include "store/file_state_store.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "logging/logger.h"
#include "store/locked_directory.h"
#include "store/state_json.h"
#include "store/store_test_dir.h"

namespace vantrix::store {
namespace {

using ::testing::HasSubstr;
using testing::ReadFileText;
using testing::TempFilesIn;
using testing::TestDir;
using testing::WriteFileText;

// The exact compact bytes Save writes for the single entry svc1 = {1, "node7"}: 74 characters with
// no spaces.
constexpr char kFirstIssue[] =
    R"({"crypto_state_store":{"svc1":{"crypto_version":1,"common_name":"node7"}}})";

class FileStateStoreTest : public ::testing::Test {
 protected:
  FileStateStoreTest() { UseStateStore(dir.path()); }

  void UseStateStore(const std::string& value) { conf.Set("agent", "state-store", value); }
  std::string StateFile() const { return dir.Join(CRYPTO_MATERIAL_STATE_STORE); }

  // Runs fn and returns what the logger wrote meanwhile.
  template <typename Fn>
  std::string Logged(Fn fn) {
    ::testing::internal::CaptureStderr();
    fn();
    return ::testing::internal::GetCapturedStderr();
  }

  // One run of the x509 command's use of the store.
  Result<void> Issue(const std::string& user, CryptoElement element) {
    FileStateStore store(conf);
    VX_TRY(store.Load());
    Result<State*> state = store.State();
    if (!state) return Fail(state.error());
    (*state)->CryptoStateStore[user] = element;
    return store.Save();
  }

  TestDir dir;
  config::Config conf;
};

// Loading a missing file creates nothing. The first Save creates the file, and the second Issue
// loads it and updates it.
TEST_F(FileStateStoreTest, FirstAndSecondIssue) {
  FileStateStore store(conf);
  std::string log = Logged([&] { ASSERT_TRUE(store.Load()); });
  EXPECT_THAT(log, HasSubstr("State store file does not exist, created new"));
  EXPECT_FALSE(std::filesystem::exists(StateFile()));

  Result<State*> state = store.State();
  ASSERT_TRUE(state);
  EXPECT_TRUE((*state)->CryptoStateStore.empty());
  (*state)->CryptoStateStore["svc1"] = {1, "node7"};
  ASSERT_TRUE(store.Save());
  EXPECT_EQ(ReadFileText(StateFile()), kFirstIssue);

  ASSERT_TRUE(Issue("svc1", {2, "node7"}));
  std::string second = kFirstIssue;
  // Searching from index 40 skips the '1' of "svc1" at index 27 and lands on the version digit at
  // index 48.
  second[second.find('1', 40)] = '2';
  EXPECT_EQ(ReadFileText(StateFile()), second);
  EXPECT_TRUE(TempFilesIn(dir.path()).empty());
}

// Init affects the whole process, so a child sets it up, silences stdout and runs two issues. The
// parent then reads the log file.
TEST_F(FileStateStoreTest, LogsEachStep) {
  conf.Set("agent", "logging-level", "debug");
  conf.Set("agent", "csr-log-file", dir.Join("store.log"));
  // The logger is process-wide: set it up in a child of its own.
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (!freopen("/dev/null", "w", stdout) || !logging::Init(conf)) _exit(2);
    _exit(Issue("svc1", {1, "node7"}) && Issue("svc1", {2, "node7"}) ? 0 : 1);
  }
  int status;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;

  const std::string log = ReadFileText(dir.Join("store.log"));
  const std::string expected[] = {
      "State store file does not exist, created new",
      "Saving state to " + StateFile(),
      "Successfully saved state",
      "Loading state store from " + StateFile(),
      "Successfully loaded state store",
      "Saving state to " + StateFile(),
      "Successfully saved state",
  };
  // Each search starts after the previous match, so the messages must appear in this order, with
  // any other lines allowed between them.
  size_t pos = 0;
  for (const std::string& message : expected) {
    size_t found = log.find(message, pos);
    ASSERT_NE(found, std::string::npos) << "no \"" << message << "\" after " << pos << " in\n"
                                        << log;
    pos = found + message.size();
  }
}

// State returns a pointer to the store's own record, the same one on every call, so a change made
// through it is what later calls and Save see.
TEST_F(FileStateStoreTest, StatePointsAtTheHeldRecord) {
  WriteFileText(StateFile(), kFirstIssue);
  FileStateStore store(conf);
  ASSERT_TRUE(store.Load());
  State* state = *store.State();
  EXPECT_EQ(state, *store.State());
  EXPECT_EQ(state->CryptoStateStore.at("svc1"), (CryptoElement{1, "node7"}));
  state->CryptoStateStore["svc1"].CryptoVersion = 2;
  EXPECT_EQ((*store.State())->CryptoStateStore.at("svc1").CryptoVersion, 2);
}

TEST_F(FileStateStoreTest, PathIsJoinedLexically) {
  std::filesystem::create_directory(dir.Join("sub"));
  // The directory is cleaned lexically: doubled slashes, "." and "other/.." are removed without
  // checking the disk, so the file lands in sub although sub/other does not exist.
  UseStateStore(dir.path() + "//sub/./other/..///");
  ASSERT_TRUE(Issue("svc1", {1, "node7"}));
  EXPECT_EQ(ReadFileText(dir.Join("sub/crypto_material_state.json")), kFirstIssue);

  // An empty key leaves the bare file name, relative to the working directory.
  std::filesystem::path old_cwd = std::filesystem::current_path();
  std::filesystem::current_path(dir.Join("sub"));
  // An empty value leaves the bare file name, which resolves against the working directory; that
  // is switched to sub and back around the Issue.
  UseStateStore("");
  Result<void> issued = Issue("svc2", {1, "x"});
  std::filesystem::current_path(old_cwd);
  ASSERT_TRUE(issued) << issued.error().message;
  EXPECT_THAT(ReadFileText(dir.Join("sub/crypto_material_state.json")), HasSubstr("svc2"));
}

// Without a successful Load, State and Save both fail with the same message, and neither one logs
// or creates anything.
TEST_F(FileStateStoreTest, UninitializedStoreRefusesStateAndSave) {
  FileStateStore store(conf);
  std::string log = Logged([&] {
    Result<State*> state = store.State();
    ASSERT_FALSE(state);
    EXPECT_EQ(state.error().message, "Uninitialized file state store");
    Result<void> saved = store.Save();
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error().message, "Uninitialized file state store");
  });
  EXPECT_EQ(log, "");
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

// Load treats a missing directory like a missing file. Save then fails to open the directory for
// its lock and creates neither the directory nor the file.
TEST_F(FileStateStoreTest, MissingDirectoryLoadsEmptyAndFailsToSave) {
  UseStateStore(dir.Join("missing"));
  FileStateStore store(conf);
  ASSERT_TRUE(store.Load());
  EXPECT_TRUE((*store.State())->CryptoStateStore.empty());
  (*store.State())->CryptoStateStore["svc1"] = {1, "node7"};
  Result<void> saved;
  std::string log = Logged([&] { saved = store.Save(); });
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().message, "open " + dir.Join("missing") + ": no such file or directory");
  EXPECT_THAT(log, HasSubstr("Failed to persist state store!"));
  EXPECT_FALSE(std::filesystem::exists(dir.Join("missing")));
}

// Each case fails at a different step of Load: stat through a plain file, reading a directory,
// decoding an empty file, and decoding JSON with data after the root. Each logs its own message.
TEST_F(FileStateStoreTest, LoadFailures) {
  WriteFileText(dir.Join("plain"), "x");
  std::filesystem::create_directories(dir.Join("holder/crypto_material_state.json"));
  std::filesystem::create_directory(dir.Join("empty"));
  WriteFileText(dir.Join("empty/crypto_material_state.json"), "");
  std::filesystem::create_directory(dir.Join("bad"));
  WriteFileText(dir.Join("bad/crypto_material_state.json"), kFirstIssue + std::string(" ]"));

  struct Case {
    std::string store_dir;
    std::string logged;
    std::string error;
  } cases[] = {
      {dir.Join("plain"), "Could not stat state store file",
       "stat " + dir.Join("plain/crypto_material_state.json") + ": not a directory"},
      {dir.Join("holder"), "Error reading state store file",
       "read " + dir.Join("holder/crypto_material_state.json") + ": is a directory"},
      {dir.Join("empty"), "Error unmarshalling state store", "unexpected end of JSON input"},
      {dir.Join("bad"), "Error unmarshalling state store",
       "invalid JSON at offset 75: the document root must not be followed by other values"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.store_dir);
    UseStateStore(c.store_dir);
    FileStateStore store(conf);
    Result<void> loaded;
    std::string log = Logged([&] { loaded = store.Load(); });
    ASSERT_FALSE(loaded);
    EXPECT_EQ(loaded.error().message, c.error);
    EXPECT_THAT(log, HasSubstr(c.logged));
    // A store whose Load failed holds nothing to hand out or to write.
    EXPECT_EQ(store.State().error().message, "Uninitialized file state store");
    EXPECT_EQ(store.Save().error().message, "Uninitialized file state store");
  }
  // The failed Load and the refused Save leave the empty file as it was.
  EXPECT_EQ(ReadFileText(dir.Join("empty/crypto_material_state.json")), "");
}

TEST_F(FileStateStoreTest, SaveWritesTheFullFormAndDropsUnknownMembers) {
  const char* inputs[] = {"{}", "null",
                          (R"({"CRYPTO_STATE_STORE":{"svc1":{"crypto_version":1,)"
                           R"("common_name":"node7","updated_at":"2024-01-01"}},"extra":[1]})")};
  // Nothing changed the file between Load and Save, so Save writes the held state in its own form:
  // whatever the input held, the result is exactly kFirstIssue.
  for (const char* input : inputs) {
    SCOPED_TRACE(input);
    WriteFileText(StateFile(), input);
    FileStateStore store(conf);
    ASSERT_TRUE(store.Load());
    (*store.State())->CryptoStateStore["svc1"] = {1, "node7"};
    ASSERT_TRUE(store.Save());
    EXPECT_EQ(ReadFileText(StateFile()), kFirstIssue);
  }
}

TEST_F(FileStateStoreTest, AmpersandIsEscapedAndReadsBack) {
  ASSERT_TRUE(Issue("svc1", {1, "a&b"}));
  EXPECT_THAT(ReadFileText(StateFile()), HasSubstr(R"("common_name":"a\u0026b")"));
  FileStateStore store(conf);
  ASSERT_TRUE(store.Load());
  EXPECT_EQ((*store.State())->CryptoStateStore.at("svc1").CommonName, "a&b");
}

// The file removed after Load is rewritten with everything held, including alice loaded earlier,
// not just the added svc1. alice's missing common_name comes out as "".
TEST_F(FileStateStoreTest, FileDeletedAfterLoadIsCreatedAgainWithAllItHeld) {
  WriteFileText(StateFile(), R"({"crypto_state_store":{"alice":{"crypto_version":4}}})");
  FileStateStore store(conf);
  ASSERT_TRUE(store.Load());
  std::filesystem::remove(StateFile());
  (*store.State())->CryptoStateStore["svc1"] = {1, "node7"};
  ASSERT_TRUE(store.Save());
  EXPECT_EQ(ReadFileText(StateFile()),
            R"({"crypto_state_store":{"alice":{"crypto_version":4,"common_name":""},)"
            R"("svc1":{"crypto_version":1,"common_name":"node7"}}})");
}

TEST_F(FileStateStoreTest, NewFileModeIs0700LessTheUmask) {
  struct Case {
    mode_t umask;
    mode_t mode;
  } cases[] = {{022, 0700}, {077, 0700}, {0177, 0600}, {0, 0700}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.umask);
    std::filesystem::remove(StateFile());
    mode_t old_umask = umask(c.umask);
    Result<void> issued = Issue("svc1", {1, "node7"});
    umask(old_umask);
    ASSERT_TRUE(issued) << issued.error().message;
    struct stat st;
    ASSERT_EQ(stat(StateFile().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, c.mode);
  }
}

// The replaced file keeps its 0640 mode despite umask 077, and keeps its owner and group.
TEST_F(FileStateStoreTest, ExistingFileKeepsModeAndOwner) {
  WriteFileText(StateFile(), "{}");
  ASSERT_EQ(chmod(StateFile().c_str(), 0640), 0);
  // Only root can give a file away; elsewhere the owner stays our own.
  uid_t uid = geteuid() == 0 ? 4321 : geteuid();
  gid_t gid = geteuid() == 0 ? 8765 : getegid();
  ASSERT_EQ(chown(StateFile().c_str(), uid, gid), 0);

  mode_t old_umask = umask(077);
  Result<void> issued = Issue("svc1", {1, "node7"});
  umask(old_umask);
  ASSERT_TRUE(issued) << issued.error().message;
  struct stat st;
  ASSERT_EQ(stat(StateFile().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(st.st_uid, uid);
  EXPECT_EQ(st.st_gid, gid);
  EXPECT_EQ(ReadFileText(StateFile()), kFirstIssue);
}

// Save replaces the link itself with a regular file; the file the link pointed to keeps "{}".
TEST_F(FileStateStoreTest, SymbolicLinkIsReplacedNotWrittenThrough) {
  WriteFileText(dir.Join("target.json"), "{}");
  std::filesystem::create_symlink("target.json", StateFile());
  ASSERT_TRUE(Issue("svc1", {1, "node7"}));
  EXPECT_FALSE(std::filesystem::is_symlink(StateFile()));
  EXPECT_EQ(ReadFileText(StateFile()), kFirstIssue);
  EXPECT_EQ(ReadFileText(dir.Join("target.json")), "{}");
}

TEST_F(FileStateStoreTest, FailedWriteKeepsOldContentAndRemovesTempFile) {
  ASSERT_TRUE(Issue("svc1", {1, "node7"}));
  FileStateStore store(conf);
  ASSERT_TRUE(store.Load());
  (*store.State())->CryptoStateStore["svc2"] = {1, "a much longer common name than fits"};

  // A file size limit makes the write fail part-way, as a full disk would.
  struct rlimit old_limit;
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old_limit), 0);
  sighandler_t old_handler = signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = {80, old_limit.rlim_max};
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  Result<void> saved;
  std::string log = Logged([&] { saved = store.Save(); });
  // The limit and the handler are restored before any assertion can return early.
  setrlimit(RLIMIT_FSIZE, &old_limit);
  signal(SIGXFSZ, old_handler);

  ASSERT_FALSE(saved);
  EXPECT_THAT(saved.error().message, HasSubstr(": file too large"));
  EXPECT_THAT(log, HasSubstr("Failed to persist state store!"));
  EXPECT_EQ(ReadFileText(StateFile()), kFirstIssue);
  EXPECT_TRUE(TempFilesIn(dir.path()).empty());
}

// Load found no file here, so Save merges with what the file holds now. It stops at the decode
// error and leaves the broken file untouched.
TEST_F(FileStateStoreTest, UnreadableFileAtSaveTimeIsNotOverwritten) {
  FileStateStore store(conf);
  ASSERT_TRUE(store.Load());
  (*store.State())->CryptoStateStore["svc1"] = {1, "node7"};
  WriteFileText(StateFile(), "{\"crypto_state_store\":");
  Result<void> saved;
  std::string log = Logged([&] { saved = store.Save(); });
  ASSERT_FALSE(saved);
  EXPECT_THAT(saved.error().message, HasSubstr("unexpected end of JSON input"));
  EXPECT_THAT(log, HasSubstr("Failed to persist state store!"));
  EXPECT_EQ(ReadFileText(StateFile()), "{\"crypto_state_store\":");
}

// Both stores load the same content. first's addition and removal survive second's later Save,
// second's addition is kept, and "shared" ends up with second's value because second saved last.
TEST_F(FileStateStoreTest, SaveAppliesOnlyThisRunsChanges) {
  ASSERT_TRUE(Issue("kept", {1, "k"}));
  ASSERT_TRUE(Issue("dropped", {1, "d"}));
  ASSERT_TRUE(Issue("shared", {1, "s"}));

  FileStateStore first(conf), second(conf);
  ASSERT_TRUE(first.Load());
  ASSERT_TRUE(second.Load());
  State* a = *first.State();
  State* b = *second.State();
  a->CryptoStateStore["svc1"] = {1, "one"};
  a->CryptoStateStore.erase("dropped");
  a->CryptoStateStore["shared"] = {2, "from first"};
  b->CryptoStateStore["svc2"] = {1, "two"};
  b->CryptoStateStore["shared"] = {2, "from second"};
  ASSERT_TRUE(first.Save());
  ASSERT_TRUE(second.Save());

  State expected{{{"kept", {1, "k"}},
                  {"shared", {2, "from second"}},
                  {"svc1", {1, "one"}},
                  {"svc2", {1, "two"}}}};
  EXPECT_EQ(ReadFileText(StateFile()), EncodeState(expected));
  // The held state follows the file after a Save.
  EXPECT_EQ(*b, expected);
}

// A partial temporary file with the store's prefix does not affect Load, and the next Save removes
// it.
TEST_F(FileStateStoreTest, LeftoverTempFileOfAKilledSaveIsHarmless) {
  ASSERT_TRUE(Issue("svc1", {1, "node7"}));
  const std::string leftover = dir.Join(TempFilePrefix(CRYPTO_MATERIAL_STATE_STORE) + "dead");
  WriteFileText(leftover, "{\"crypto_state_");
  FileStateStore store(conf);
  ASSERT_TRUE(store.Load());
  EXPECT_EQ((*store.State())->CryptoStateStore.size(), 1u);
  ASSERT_TRUE(store.Save());
  EXPECT_TRUE(TempFilesIn(dir.path()).empty());
  EXPECT_EQ(ReadFileText(StateFile()), kFirstIssue);
}

// Save's check that nobody wrote since Load compares the file piece by
// piece; a difference anywhere, also past the first piece, must show.
TEST(LockedDirectoryHolds, ComparesTheWholeFile) {
  TestDir dir;
  const std::string big(200 * 1024, 'a');
  std::string late = big;
  // The two texts differ only at 150 KiB into a 200 KiB file; the length cases check that one
  // extra or one missing byte also counts as a difference.
  late[150 * 1024] = 'b';
  struct Case {
    const char* name;
    std::string onDisk;
    std::string expected;
    bool same;
  } cases[] = {
      {"empty", "", "", true},
      {"small", "{}", "{}", true},
      {"big", big, big, true},
      {"differs late", late, big, false},
      {"longer on disk", big + "x", big, false},
      {"shorter on disk", big.substr(1), big, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFileText(dir.Join("file"), c.onDisk);
    auto locked = LockedDirectory::Lock(dir.path());
    ASSERT_TRUE(locked);
    auto holds = locked->Holds("file", c.expected);
    ASSERT_TRUE(holds) << holds.error().message;
    ASSERT_TRUE(holds->has_value());
    EXPECT_EQ(**holds, c.same);
  }
  auto locked = LockedDirectory::Lock(dir.path());
  ASSERT_TRUE(locked);
  // A missing file gives an empty optional rather than an error or false.
  auto missing = locked->Holds("missing", "");
  ASSERT_TRUE(missing);
  EXPECT_FALSE(missing->has_value());
}

}  // namespace
}  // namespace vantrix::store
