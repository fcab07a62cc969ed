// The real binary against a file system that fails it: a read-only state
// directory, a full disk (a file size limit), symbolic links planted at the
// material and state paths, and a directory where the state file belongs.
// Whatever fails, the state file holds the old state or the new one, whole.

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "faults/issue_fixture.h"

namespace vantrix::faults {
namespace {

namespace fs = std::filesystem;

class FileFaults : public IssueFixture {
 protected:
  std::string Key(const std::string& name) const { return dir.Join("keys/" + name); }

  // Entries of a directory whose name starts with prefix.
  static std::vector<std::string> Entries(const std::string& path, const std::string& prefix = "") {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(path)) {
      std::string name = entry.path().filename();
      if (name.starts_with(prefix)) names.push_back(name);
    }
    return names;
  }

  // The subject of the last signing request the server received.
  std::string LastSignedSubject() const {
    std::string subject;
    for (auto& r : ca->server().Requests())
      if (r.method == "POST" && r.path == "/ca/host")
        subject = e2e::CaServer::SubjectOf(e2e::CaServer::CsrOf(r.body));
    return subject;
  }
};

// Runs its arguments with `path` bind-mounted read-only in a private mount
// namespace: the only way to show a read-only directory to root, whom
// permission bits do not stop.
std::vector<std::string> ReadOnlyMount(const std::string& path) {
  return {"/usr/bin/unshare",
          "--mount",
          "/bin/sh",
          "-c",
          "mount --bind \"$1\" \"$1\" && mount -o remount,bind,ro \"$1\" && shift && exec \"$@\"",
          "sh",
          path};
}

TEST_F(FileFaults, ReadOnlyStateDirectoryKeepsTheStateAndTheNextRunSignsAgain) {
  ASSERT_EQ(Issue().status, 0);
  ASSERT_EQ(State(), StateOf(1));
  const std::string key = test_support::ReadFile(Key("svc1_priv.pem")).value_or("");

  std::vector<std::string> wrapper;
  if (geteuid() == 0) {
    wrapper = ReadOnlyMount(StateDir());
    test_support::ProcessSpec probe;
    probe.argv = wrapper;
    probe.argv.push_back("/bin/true");
    probe.env = {"PATH=/usr/bin:/bin"};
    auto probed = test_support::RunProcess(probe);
    if (!probed || probed->exit_status != 0)
      GTEST_SKIP() << "running as root and no read-only bind mount is permitted here: "
                   << (probed ? probed->err : probed.error().message);
  } else {
    ASSERT_EQ(chmod(StateDir().c_str(), 0555), 0);
  }
  e2e::Outcome run = IssueWrapped(wrapper);
  if (geteuid() != 0) chmod(StateDir().c_str(), 0755);

  EXPECT_EQ(run.status, 1) << run.out << run.err;
  EXPECT_NE(run.out.find("level=error msg=\"Failed to persist state store!\\n"), std::string::npos)
      << run.out;
  EXPECT_NE(run.err.find(geteuid() == 0 ? "read-only file system" : "permission denied"),
            std::string::npos)
      << run.err;
  EXPECT_EQ(State(), StateOf(1));
  EXPECT_TRUE(Entries(StateDir(), ".").empty());
  EXPECT_EQ(Count("POST"), 2u);
  EXPECT_EQ(Count("DELETE"), 0u);
  EXPECT_EQ(test_support::ReadFile(Key("svc1_priv.pem")).value_or(""), key);

  // Version 1 is signed a second time, and only now is version 0 revoked.
  e2e::Outcome next = Issue();
  ASSERT_EQ(next.status, 0) << next.out << next.err;
  EXPECT_EQ(State(), StateOf(2));
  EXPECT_EQ(LastSignedSubject(), "C=SE,ST=Sweden,L=svc1,OU=1,CN=node7");
  EXPECT_EQ(Revoked(), std::vector<std::string>{"/ca/host?certId=node7__svc1__0"});
}

// Runs its arguments with files limited to `bytes` and SIGXFSZ ignored, so
// a write past the limit fails with EFBIG as on a full disk.
std::vector<std::string> FileSizeLimit(size_t bytes) {
  return {"/bin/sh", "-c",
          "trap '' XFSZ; exec /usr/bin/prlimit --fsize=" + std::to_string(bytes) + " -- \"$@\"",
          "sh"};
}

TEST_F(FileFaults, FullDiskWhileSavingLeavesTheOldStateWhole) {
  // 300 other users make the state file larger than the limit; the log of
  // one run stays below it.
  std::string users, entries;
  for (int i = 0; i < 300; ++i) {
    char name[16];
    snprintf(name, sizeof name, "user%03d", i);
    entries += std::string(i ? "," : "") + "\"" + name +
               R"(":{"crypto_version":5,"common_name":"node-)" + name + "\"}";
  }
  const std::string before = R"({"crypto_state_store":{)" + entries + "}}";
  ASSERT_GT(before.size(), 16000u);
  ASSERT_TRUE(test_support::WriteFile(StatePath(), before, 0600));

  e2e::Outcome run = IssueWrapped(FileSizeLimit(8192));
  EXPECT_EQ(run.status, 1) << run.out << run.err;
  EXPECT_NE(run.out.find("level=error msg=\"Failed to persist state store!\\n"), std::string::npos)
      << run.out;
  EXPECT_NE(run.err.find("file too large"), std::string::npos) << run.err;
  EXPECT_EQ(State(), before);
  EXPECT_TRUE(Entries(StateDir(), ".").empty()) << "a temporary file was left behind";
  EXPECT_TRUE(Entries(dir.Join("keys")).empty());
  EXPECT_EQ(Count("DELETE"), 0u);

  e2e::Outcome next = Issue();
  ASSERT_EQ(next.status, 0) << next.out << next.err;
  EXPECT_EQ(State(),
            R"({"crypto_state_store":{"svc1":{"crypto_version":1,"common_name":"node7"},)" +
                entries + "}}");
}

TEST_F(FileFaults, FullDiskWhileWritingTheMaterialKeepsTheAdvancedState) {
  ASSERT_EQ(Issue().status, 0);
  // Room for a CA certificate, not for a private key.
  const size_t caSize = test_support::ReadFile(ca->pki().ca.cert).value().size();
  ASSERT_LT(caSize + 200, 1600u);
  ASSERT_TRUE(test_support::RemoveAll(dir.Join("vantrix.log")));

  e2e::Outcome run = IssueWrapped(FileSizeLimit(caSize + 200));
  EXPECT_EQ(run.status, 1) << run.out << run.err;
  EXPECT_NE(run.out.find("level=error msg=\"Error writing PKCS8 private key file\\twrite " +
                         Key("svc1_priv.pem") + ": file too large\""),
            std::string::npos)
      << run.out;
  EXPECT_EQ(State(), StateOf(2));
  EXPECT_EQ(Revoked(), std::vector<std::string>{"/ca/host?certId=node7__svc1__0"});

  e2e::Outcome next = Issue();
  ASSERT_EQ(next.status, 0) << next.out << next.err;
  EXPECT_EQ(State(), StateOf(3));
  EXPECT_GT(test_support::ReadFile(Key("svc1_priv.pem")).value_or("").size(), caSize + 200);
}

TEST_F(FileFaults, LinkPlantedAtAMaterialPathIsNeverFollowed) {
  ASSERT_TRUE(test_support::MakeDirs(dir.Join("outside")));
  struct Case {
    const char* file;
    const char* message;
  } files[] = {
      {"kivo_intermediate_ca.pem", "Error writing Intermediate CA file"},
      {"kivo_root_ca.pem", "Error writing Root CA file"},
      {"svc1_priv.pem", "Error writing PKCS8 private key file"},
      {"svc1_priv.pem.rsa", "Error writing PKCS1 private key file"},
      {"svc1_pub.pem", "Error writing Certificate file"},
      {"svc1_certificate_bundle.pem", "Error writing Certificate bundle file"},
      {"kivo_ca_bundle.pem", "Error writing Kivo CA bundle file"},
      {"svc1__passwd", "Error writing password file"},
  };
  for (size_t i = 0; i < std::size(files); ++i) {
    const Case& c = files[i];
    SCOPED_TRACE(c.file);
    ASSERT_TRUE(test_support::RemoveAll(dir.Join("keys")));
    ASSERT_TRUE(test_support::MakeDirs(dir.Join("keys")));
    // Every other link dangles: its target must not come into being.
    const std::string target = dir.Join("outside/" + std::string(c.file));
    const bool dangling = i % 2 == 1;
    if (!dangling) {
      ASSERT_TRUE(test_support::WriteFile(target, "precious\n", 0640));
    }
    ASSERT_EQ(symlink(target.c_str(), Key(c.file).c_str()), 0);

    e2e::Outcome run = Issue();
    EXPECT_EQ(run.status, 1) << run.out << run.err;
    EXPECT_NE(run.out.find("level=error msg=\"" + std::string(c.message) + "\\topen " +
                           Key(c.file) + ": too many levels of symbolic links\""),
              std::string::npos)
        << run.out;
    struct stat st;
    if (dangling) {
      EXPECT_NE(lstat(target.c_str(), &st), 0);
    } else {
      ASSERT_EQ(lstat(target.c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 07777, 0640u);
      EXPECT_EQ(test_support::ReadFile(target).value_or(""), "precious\n");
    }
    ASSERT_EQ(lstat(Key(c.file).c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    // The files before the link were written, none after it.
    for (size_t j = 0; j < std::size(files); ++j) {
      if (j == i) continue;
      bool exists = lstat(Key(files[j].file).c_str(), &st) == 0;
      EXPECT_EQ(exists, j < i) << files[j].file;
      if (exists) {
        EXPECT_TRUE(S_ISREG(st.st_mode)) << files[j].file;
      }
    }
  }
  EXPECT_EQ(State(), StateOf(static_cast<int>(std::size(files))));
}

TEST_F(FileFaults, LinkAtTheStatePathIsReplacedAndItsTargetLeftAlone) {
  struct Case {
    const char* name;
    std::optional<std::string> target;  // the target's content; absent: dangling
    std::string after;
  } cases[] = {
      {"to a valid state", StateOf(3), StateOf(4)},
      {"dangling", std::nullopt, StateOf(1)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string target = dir.Join(std::string("outside-state-") + c.name);
    if (c.target) {
      ASSERT_TRUE(test_support::WriteFile(target, *c.target, 0640));
    }
    ASSERT_TRUE(test_support::RemoveAll(StatePath()));
    ASSERT_EQ(symlink(target.c_str(), StatePath().c_str()), 0);

    e2e::Outcome run = Issue();
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    struct stat st;
    ASSERT_EQ(lstat(StatePath().c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(State(), c.after);
    if (c.target) {
      EXPECT_EQ(test_support::ReadFile(target).value_or(""), *c.target);
      ASSERT_EQ(stat(target.c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 07777, 0640u);
    } else {
      EXPECT_NE(lstat(target.c_str(), &st), 0);
    }
  }
}

TEST_F(FileFaults, DirectoryInPlaceOfTheStateFileStopsTheRunBeforeTheServer) {
  ASSERT_TRUE(test_support::MakeDirs(StatePath()));
  ASSERT_TRUE(test_support::WriteFile(StatePath() + "/inside", "kept"));
  e2e::Outcome run = Issue();
  EXPECT_EQ(run.status, 1) << run.out << run.err;
  EXPECT_NE(run.out.find("level=error msg=\"Error reading state store file\\n"), std::string::npos)
      << run.out;
  EXPECT_TRUE(ca->server().Requests().empty());
  EXPECT_EQ(test_support::ReadFile(StatePath() + "/inside").value_or(""), "kept");
  EXPECT_TRUE(Entries(dir.Join("keys")).empty());
}

}  // namespace
}  // namespace vantrix::faults
