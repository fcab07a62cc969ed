/*
 * Unit tests for the test-support helpers: temporary directories and file helpers, the
 * child-process runner, and the throw-away PKI. Each test calls one helper and checks what comes
 * back, including error messages in the "op path: text" form. The process tests build their specs
 * with Shell, which runs /bin/sh -c with only PATH in the environment and a 20-second timeout.
 * Each script is then varied to exercise stream capture, environment and directory replacement,
 * standard input, timeouts and signals. The PKI test builds its own PKCS #10 requests with OpenSSL
 * and checks the signed certificate against the CA certificate the PKI wrote.
 */
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <signal.h>
#include <sys/stat.h>

#include <cstdlib>
#include <memory>

#include "support/process.h"
#include "support/temp_dir.h"
#include "support/test_pki.h"

namespace vantrix::test_support {
namespace {

// Uses lstat, so a symbolic link counts as present even when its target is gone; true only when
// lstat succeeds.
bool Exists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

// The inner block scopes the TempDir, so its destructor has run before the checks after the block.
TEST(TempDirTest, WritesReadsAndRemovesEverything) {
  std::string path;
  {
    auto dir = TempDir::Create();
    ASSERT_TRUE(dir) << dir.error().message;
    path = dir->path();
    const char* tmp = std::getenv("TMPDIR");
    // rfind(prefix, 0) == 0 is a starts-with test; the expected base follows the same
    // TMPDIR-or-/tmp choice that Create makes.
    EXPECT_EQ(path.rfind(std::string(tmp && *tmp ? tmp : "/tmp") + "/vantrix-test-", 0), 0u);

    auto file = dir->WriteFile("a/b/secret.txt", "line\n", 0600);
    ASSERT_TRUE(file) << file.error().message;
    EXPECT_EQ(*file, path + "/a/b/secret.txt");
    EXPECT_EQ(ReadFile(*file).value_or("?"), "line\n");
    struct stat st;
    ASSERT_EQ(stat(file->c_str(), &st), 0);
    // Masking with 07777 drops the file-type bits, so the test sees exactly 0600 whatever the
    // process umask is.
    EXPECT_EQ(st.st_mode & 07777, 0600u);

    // A directory the owner cannot enter must not survive the clean-up.
    ASSERT_EQ(chmod(dir->Join("a").c_str(), 0), 0);
    // After the move `dir` holds an empty path, so only `moved` removes the tree when the block
    // ends.
    TempDir moved = std::move(*dir);
    EXPECT_EQ(moved.path(), path);
  }
  // The tree is gone even though "a" had mode 0, because RemoveAll gives owner permissions back
  // before it walks.
  EXPECT_FALSE(Exists(path));
  // A failed open comes back as an error result whose message names the operation and the full
  // path.
  EXPECT_EQ(ReadFile(path + "/none").error().message,
            "open " + path + "/none: no such file or directory");
}

// The env list replaces the whole environment, so the child sees PATH and only what a test adds.
ProcessSpec Shell(std::string script) {
  ProcessSpec plan;
  plan.argv = {"/bin/sh", "-c", std::move(script)};
  plan.env = {"PATH=/usr/bin:/bin"};
  plan.timeout = std::chrono::seconds(20);
  return plan;
}

TEST(RunProcessTest, CapturesBothStreamsAndTheExitStatus) {
  // exit 3 shows up as exit_status 3, with no signal and no timeout.
  auto result = RunProcess(Shell("echo out; echo err >&2; exit 3"));
  ASSERT_TRUE(result) << result.error().message;
  EXPECT_EQ(result->exit_status, 3);
  EXPECT_FALSE(result->signal);
  EXPECT_FALSE(result->timed_out);
  EXPECT_EQ(result->out, "out\n");
  EXPECT_EQ(result->err, "err\n");
}

TEST(RunProcessTest, ReadsBothPipesAtOnce) {
  // More than a pipe holds goes to standard error before anything reaches
  // standard output: a reader that waited on one pipe would never finish.
  auto result = RunProcess(Shell("head -c 300000 /dev/zero >&2; echo done"));
  ASSERT_TRUE(result) << result.error().message;
  EXPECT_EQ(result->exit_status, 0);
  // The exact byte count shows that none of the standard-error data was dropped while standard
  // output was still pending.
  EXPECT_EQ(result->err.size(), 300000u);
  EXPECT_EQ(result->out, "done\n");
}

TEST(RunProcessTest, ReplacesEnvironmentAndWorkingDirectoryAndFeedsInput) {
  auto dir = TempDir::Create();
  ASSERT_TRUE(dir);
  // Set in this process so that the empty field after "|" proves the child did not inherit it.
  setenv("VANTRIX_SUPPORT_LEAK", "leaked", 1);
  ProcessSpec plan = Shell("echo \"$ONLY|$VANTRIX_SUPPORT_LEAK\"; pwd; wc -c");
  plan.env.push_back("ONLY=given");
  plan.cwd = dir->path();
  // wc -c counts the bytes it reads, so "200000" shows that the whole input was delivered.
  plan.stdin_data = std::string(200000, 'x');
  auto result = RunProcess(plan);
  // Unset before the assertions, because a failing ASSERT returns early and would leave the
  // variable set for later tests.
  unsetenv("VANTRIX_SUPPORT_LEAK");
  ASSERT_TRUE(result) << result.error().message;
  EXPECT_EQ(result->out, "given|\n" + dir->path() + "\n200000\n");
}

TEST(RunProcessTest, ChildThatIgnoresInputDoesNotHurtUs) {
  ProcessSpec plan = Shell("exit 0");
  // 1 MiB of input goes to a shell that exits without reading it; the test passes only if
  // RunProcess still returns a result with status 0.
  plan.stdin_data = std::string(1 << 20, 'x');
  auto result = RunProcess(plan);
  ASSERT_TRUE(result) << result.error().message;
  EXPECT_EQ(result->exit_status, 0);
}

TEST(RunProcessTest, KillsTheWholeGroupAtTheTimeout) {
  // The shell's child keeps the pipes open: only killing the group ends it.
  ProcessSpec plan = Shell("echo started; sleep 30; echo never");
  // With 300 ms against sleep 30, only the first echo is expected, along with timed_out, SIGKILL
  // and no exit status.
  plan.timeout = std::chrono::milliseconds(300);
  auto result = RunProcess(plan);
  ASSERT_TRUE(result) << result.error().message;
  EXPECT_TRUE(result->timed_out);
  EXPECT_EQ(result->signal, SIGKILL);
  EXPECT_FALSE(result->exit_status);
  EXPECT_EQ(result->out, "started\n");
}

TEST(RunProcessTest, ReportsSignalsAndExecFailures) {
  // $$ is the shell's own pid, so the shell kills itself and the result carries SIGTERM and no
  // timeout.
  auto killed = RunProcess(Shell("kill -TERM $$"));
  ASSERT_TRUE(killed) << killed.error().message;
  EXPECT_EQ(killed->signal, SIGTERM);
  EXPECT_FALSE(killed->timed_out);

  ProcessSpec missing;
  missing.argv = {"/nonexistent/vantrix"};
  // A program that cannot be executed yields an error result, not a process result with an exit
  // status.
  auto result = RunProcess(missing);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message, "exec /nonexistent/vantrix: no such file or directory");
}

// Turns a C free function into a unique_ptr deleter; the function itself is the template argument,
// so each pointer type needs no stored state.
template <auto Free>
struct Deleter {
  template <typename T>
  void operator()(T* p) const {
    Free(p);
  }
};

using KeyPtr = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY_free>>;

KeyPtr MakeKey() {
  // EVP_PKEY_Q_keygen returns null on failure; the callers here do not check it.
  return KeyPtr(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"));
}

// A PEM request for `common_name`; with kBroken it is signed by a key other
// than the one it carries, so its signature does not verify.
enum class Signature { kValid, kBroken };
std::string MakeRequestPem(const std::string& common_name, Signature signature) {
  KeyPtr key = MakeKey(), other = MakeKey();
  std::unique_ptr<X509_REQ, Deleter<X509_REQ_free>> req(X509_REQ_new());
  const auto* cn = reinterpret_cast<const unsigned char*>(common_name.c_str());
  X509_NAME_add_entry_by_txt(X509_REQ_get_subject_name(req.get()), "CN", MBSTRING_UTF8, cn, -1, -1,
                             0);
  X509_REQ_set_pubkey(req.get(), key.get());
  // With kBroken the request carries key's public key but is signed by other, so X509_REQ_verify
  // with the carried key fails.
  X509_REQ_sign(req.get(), signature == Signature::kValid ? key.get() : other.get(), EVP_sha256());
  std::unique_ptr<BIO, Deleter<BIO_free>> bio(BIO_new(BIO_s_mem()));
  PEM_write_bio_X509_REQ(bio.get(), req.get());
  char* data = nullptr;
  // BIO_get_mem_data gives a pointer into the BIO's own buffer, so the bytes are copied into the
  // string before the BIO is freed.
  long len = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<size_t>(len));
}

TEST(TestPkiTest, SignsGoodRequestsAndRefusesBrokenOnes) {
  auto dir = TempDir::Create();
  ASSERT_TRUE(dir);
  auto pki = CreateTestPki(dir->path());
  ASSERT_TRUE(pki) << pki.error().message;

  auto pem = SignRequest(pki->ca, MakeRequestPem("svc1", Signature::kValid));
  ASSERT_TRUE(pem) << pem.error().message;
  // A length of -1 makes BIO_new_mem_buf measure the string with strlen.
  std::unique_ptr<BIO, Deleter<BIO_free>> bio(BIO_new_mem_buf(pem->data(), -1));
  std::unique_ptr<X509, Deleter<X509_free>> cert(
      PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
  ASSERT_TRUE(cert);
  auto ca_pem = ReadFile(pki->ca.cert);
  ASSERT_TRUE(ca_pem);
  std::unique_ptr<BIO, Deleter<BIO_free>> ca_bio(BIO_new_mem_buf(ca_pem->data(), -1));
  std::unique_ptr<X509, Deleter<X509_free>> ca(
      PEM_read_bio_X509(ca_bio.get(), nullptr, nullptr, nullptr));
  ASSERT_TRUE(ca);
  // X509_verify returns 1 only when the CA's public key verifies the certificate's signature.
  EXPECT_EQ(X509_verify(cert.get(), X509_get0_pubkey(ca.get())), 1);
  char cn[64] = "";
  // Copies the subject's CN into a 64-byte buffer, enough for "svc1".
  X509_NAME_get_text_by_NID(X509_get_subject_name(cert.get()), NID_commonName, cn, sizeof cn);
  EXPECT_STREQ(cn, "svc1");

  // Both a request whose signature does not verify and input that is not PEM at all give error
  // results.
  EXPECT_FALSE(SignRequest(pki->ca, MakeRequestPem("svc1", Signature::kBroken)));
  EXPECT_FALSE(SignRequest(pki->ca, "not a request"));
}

}  // namespace
}  // namespace vantrix::test_support
