#pragma once
// Owning pointers for OpenSSL objects, PEM conversions and the small
// readers the CA needs, all returning Result.

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <memory>
#include <string>
#include <string_view>

#include "util/error.h"

namespace vantrix::server {

template <auto Free>
struct OpenSslDeleter {
  template <typename T>
  void operator()(T* p) const {
    Free(p);
  }
};
using KeyPtr = std::unique_ptr<EVP_PKEY, OpenSslDeleter<EVP_PKEY_free>>;
using CertPtr = std::unique_ptr<X509, OpenSslDeleter<X509_free>>;
using RequestPtr = std::unique_ptr<X509_REQ, OpenSslDeleter<X509_REQ_free>>;
using NamePtr = std::unique_ptr<X509_NAME, OpenSslDeleter<X509_NAME_free>>;

// An error "<step>: <OpenSSL's first queued reason>"; clears the queue.
Error OpenSslError(std::string_view step);

// A fresh EC key on the P-256 curve.
Result<KeyPtr> GenerateEcKey();

// PEM texts of a certificate and of an unencrypted PKCS #8 private key.
Result<std::string> CertificateToPem(X509* cert);
Result<std::string> PrivateKeyToPem(EVP_PKEY* key);

// Parsers of the first PEM block of the matching type in `pem`.
Result<CertPtr> CertificateFromPem(std::string_view pem);
Result<KeyPtr> PrivateKeyFromPem(std::string_view pem);
Result<RequestPtr> RequestFromPem(std::string_view pem);

// The first value of attribute `nid` in `name` as UTF-8; empty when absent.
std::string NameEntry(const X509_NAME* name, int nid);

// `name` on one line, RFC 2253 style ("CN=x,OU=0,L=alice,ST=Sweden,C=SE").
std::string NameText(const X509_NAME* name);

// A certificate time as "YYYY-MM-DDTHH:MM:SSZ".
std::string TimeText(const ASN1_TIME* time);

// Upper-case hexadecimal of a certificate's serial number.
std::string SerialText(X509* cert);

}  // namespace vantrix::server
