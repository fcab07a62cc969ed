#pragma once
// Test helpers that drive the openssl command line, so the local server's
// certificates are checked by a tool that shares none of its code paths.

#include <string>

#include "util/error.h"

namespace vantrix::server::testing {

// A fresh RSA 2048 key and a PEM signing request for `subject` (openssl's
// "/C=SE/ST=Sweden/..." form), made in `dir` by "openssl req".
Result<std::string> OpensslRequest(const std::string& dir, const std::string& subject);

// The output of "openssl verify -CAfile root -untrusted intermediate cert"
// for the three PEM texts, written to files in `dir`; fails when the chain
// does not verify.
Result<std::string> OpensslVerify(const std::string& dir, const std::string& root,
                                  const std::string& intermediate, const std::string& cert);

// The subject of a PEM certificate as "openssl x509 -noout -subject" prints it.
Result<std::string> OpensslSubject(const std::string& dir, const std::string& cert);

}  // namespace vantrix::server::testing
