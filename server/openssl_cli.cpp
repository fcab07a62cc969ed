/*
 * Test helpers that run the openssl binary at a fixed path with a bare PATH and the given
 * directory as working directory, so every file name they pass is relative to that directory. Each
 * helper writes its inputs to fixed names there, runs one openssl subcommand through Openssl, and
 * returns that command's standard output or an error.
 */
#include "server/openssl_cli.h"

#include "support/process.h"
#include "support/temp_dir.h"

namespace vantrix::server::testing {
namespace {

Result<std::string> Openssl(const std::string& dir, std::vector<std::string> args) {
  args.insert(args.begin(), "/usr/bin/openssl");
  test_support::ProcessSpec plan;
  plan.argv = std::move(args);
  plan.env = {"PATH=/usr/bin:/bin"};
  plan.cwd = dir;
  auto result = test_support::RunProcess(plan);
  if (!result) return Fail(result.error());
  // After the path is inserted, argv[1] is the subcommand, so an error reads like "openssl verify:
  // " followed by openssl's own output and error text.
  if (result->exit_status != 0)
    return Fail("openssl " + plan.argv[1] + ": " + result->out + result->err);
  return result->out;
}

}  // namespace

Result<std::string> OpensslRequest(const std::string& dir, const std::string& subject) {
  auto made = Openssl(dir, {"req", "-new", "-newkey", "rsa:2048", "-nodes", "-keyout", "user.key",
                            "-subj", subject, "-out", "user.csr"});
  if (!made) return Fail(made.error());
  return test_support::ReadFile(dir + "/user.csr");
}

Result<std::string> OpensslVerify(const std::string& dir, const std::string& root,
                                  const std::string& intermediate, const std::string& cert) {
  VX_TRY(test_support::WriteFile(dir + "/root.pem", root));
  VX_TRY(test_support::WriteFile(dir + "/intermediate.pem", intermediate));
  VX_TRY(test_support::WriteFile(dir + "/cert.pem", cert));
  return Openssl(dir,
                 {"verify", "-CAfile", "root.pem", "-untrusted", "intermediate.pem", "cert.pem"});
}

Result<std::string> OpensslSubject(const std::string& dir, const std::string& cert) {
  VX_TRY(test_support::WriteFile(dir + "/subject.pem", cert));
  return Openssl(dir, {"x509", "-in", "subject.pem", "-noout", "-subject"});
}

}  // namespace vantrix::server::testing
