#pragma once
// A throw-away certificate authority and server certificates for TLS tests,
// made fresh at run time and written as PEM files.

#include <string>

#include "util/error.h"

namespace vantrix::test_support {

// Paths of a PEM certificate and its PEM private key.
struct CertFiles {
  std::string cert;
  std::string key;
};

// The files of one test PKI. Every server certificate names 127.0.0.1 (IP
// SAN) and localhost (DNS SAN) unless said otherwise. Clients trust the CA
// through SSL_CERT_FILE=ca_cert or CURLOPT_CAINFO.
struct TestPki {
  std::string dir;
  CertFiles ca;          // the root CA that tests trust
  CertFiles server;      // signed by the CA, valid now
  CertFiles wrong_name;  // signed by the CA for "wrong-name.invalid" only
  CertFiles expired;     // signed by the CA, validity ended a day ago
  CertFiles other_ca;    // a second root CA that no test trusts
  CertFiles untrusted;   // signed by other_ca, valid now
};

// Makes the keys (EC P-256, quick to generate) and certificates and writes
// them into the existing directory `dir`.
Result<TestPki> CreateTestPki(const std::string& dir);

// Checks the signature of the PEM PKCS #10 request `csr_pem` and signs it
// with `issuer` for a year, keeping the request's subject and public key.
// Returns the certificate in PEM.
Result<std::string> SignRequest(const CertFiles& issuer, const std::string& csr_pem);

}  // namespace vantrix::test_support
