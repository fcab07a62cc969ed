#pragma once
// Builds and signs X.509 v3 certificates of the few kinds the local CA
// makes, each with its fixed set of extensions.

#include <openssl/x509.h>

#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>

#include "server/openssl_support.h"
#include "util/error.h"

namespace vantrix::server {

enum class CertKind { kRootCa, kIntermediateCa, kTlsServer, kUser };

struct CertSpec {
  CertKind kind;
  const X509_NAME* subject;
  EVP_PKEY* public_key;
  X509* issuer;  // nullptr for a self-signed certificate
  EVP_PKEY* signing_key;
  std::string_view serial_hex;
  long days;
};

// The certificate described by `plan`, signed with SHA-256, valid from five
// minutes ago (clock skew between peers) for `plan.days` days.
Result<CertPtr> BuildCertificate(const CertSpec& plan);

// A name made of (short attribute name, UTF-8 value) pairs in order.
Result<NamePtr> MakeName(std::initializer_list<std::pair<const char*, std::string_view>> entries);

}  // namespace vantrix::server
