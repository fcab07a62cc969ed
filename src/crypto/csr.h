#pragma once
// PKCS #10 signing requests: DER built with OpenSSL's X509_REQ, PEM out.

#include <openssl/types.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "util/error.h"

namespace vantrix::crypto {

// The subject of a request: C=SE, ST=Sweden, L=locality, OU=the decimal
// version and, when not empty, CN=commonName, one name per RDN in that order.
struct RequestSubject {
  std::string_view locality;
  int64_t version = 0;
  std::string_view commonName;
};

// The PEM ("CERTIFICATE REQUEST") of a request for subject, signed by key
// with SHA-256 and PKCS #1 v1.5. Fails with "asn1: string not valid UTF-8"
// for a value that is neither printable nor UTF-8.
Result<std::string> CertificateRequestPem(EVP_PKEY* key, const RequestSubject& subject);

}  // namespace vantrix::crypto
