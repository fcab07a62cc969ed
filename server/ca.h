#pragma once
// The local server's certificate authority: a root CA, an intermediate CA
// that signs the users' requests, and the TLS certificate the server itself
// presents, all kept as PEM files in one directory.

#include <openssl/x509.h>

#include <string>
#include <string_view>
#include <vector>

#include "server/openssl_support.h"
#include "util/error.h"

namespace vantrix::server {

// Where the CA keeps its files.
struct CaPaths {
  std::string root_cert;
  std::string root_key;
  std::string intermediate_cert;
  std::string intermediate_key;
  std::string tls_chain;  // the server's certificate followed by the intermediate CA
  std::string tls_key;

  // The paths inside `dir`.
  static CaPaths In(const std::string& dir);
};

// One certificate issued for a signing request, with what the records keep.
struct IssuedCertificate {
  std::string pem;
  std::string serial;   // upper-case hexadecimal
  std::string cert_id;  // "<CN>__<L>__<OU>" of the subject
  std::string subject;  // one line, RFC 2253 style
  std::string not_before;
  std::string not_after;
};

class CertificateAuthority {
 public:
  // Loads the CA kept in `dir` (made with mode 0700 when absent), making
  // whatever is missing; a TLS certificate that is expired, about to expire
  // or issued by another CA is replaced. Fails on a damaged or mismatched
  // pair rather than replacing a CA that certificates may already chain to.
  static Result<CertificateAuthority> Open(const std::string& dir);

  const CaPaths& paths() const { return paths_; }
  // What this start made ("root CA", "intermediate CA", "TLS certificate").
  const std::vector<std::string>& made() const { return made_; }
  const std::string& root_pem() const { return root_pem_; }
  const std::string& intermediate_pem() const { return intermediate_pem_; }

  // Signs `request` with the intermediate CA for `days` days: its subject
  // and public key, none of its extensions, the serial `serial_hex`.
  Result<IssuedCertificate> Issue(X509_REQ* request, std::string_view serial_hex, int days) const;

 private:
  CaPaths paths_;
  std::vector<std::string> made_;
  CertPtr intermediate_;
  KeyPtr intermediate_key_;
  std::string root_pem_;
  std::string intermediate_pem_;
};

// Parses a PEM signing request and checks its self-signature; the error
// says why the request is refused.
Result<RequestPtr> ParseSigningRequest(std::string_view csr_pem);

// A fresh random positive 128-bit serial number in upper-case hexadecimal.
Result<std::string> NewSerial();

// "<CN>__<L>__<OU>" of `subject`, an absent attribute giving empty text:
// the identifier by which vantrix later revokes the certificate.
std::string CertificateIdentifier(const X509_NAME* subject);

}  // namespace vantrix::server
