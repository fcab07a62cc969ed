#pragma once
// A stand-in Calderwyn server for the x509 end-to-end tests: a loopback
// HTTPS server with a test CA that logs in, signs requests and accepts
// revocations, recording every request for the tests to check.

#include <memory>
#include <string>

#include "e2e/vantrix_run.h"
#include "support/test_pki.h"
#include "support/test_server.h"

namespace vantrix::e2e {

class CaServer {
 public:
  explicit CaServer(const Workdir& dir);

  // What the signing answer leaves out, to show a server's faulty answers.
  enum class Answer { complete, withoutRootCa };
  void SetAnswer(Answer answer) { answer_ = answer; }

  test_support::TestServer& server() { return *server_; }
  const test_support::TestPki& pki() const { return pki_; }
  // The [server] section of a configuration that reaches this server.
  std::string ServerSection() const;
  // SSL_CERT_FILE=<the test CA>.
  std::string TrustEnv() const { return "SSL_CERT_FILE=" + pki_.ca.cert; }

  // The CSR PEM of a recorded signing request's JSON body.
  static std::string CsrOf(const std::string& body);
  // "C=SE,ST=Sweden,L=svc1,OU=0,CN=node7": the request's subject in order.
  static std::string SubjectOf(const std::string& csrPem);

 private:
  test_support::CannedResponse answer(const test_support::RecordedRequest& request);

  test_support::TestPki pki_;
  std::unique_ptr<test_support::TestServer> server_;
  Answer answer_ = Answer::complete;
};

}  // namespace vantrix::e2e
