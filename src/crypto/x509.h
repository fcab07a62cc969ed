#pragma once
// The certificate material of one x509 run: the user's RSA key pair, the
// signing request, the certificates the server's CA returns, and the crypto
// directory they are written into. Filled in this order: the public inputs,
// GenerateKeys, GenerateCSR, UpdateWithSignedCertificate, StoreCertificates.

#include <openssl/types.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "client/api.h"
#include "util/error.h"

namespace vantrix::config {
class Config;
}

namespace vantrix::crypto {

// Shadows OpenSSL's ::X509 inside this namespace; OpenSSL's types are
// spelled with a leading "::" here.
class X509 {
 public:
  int64_t KeySize = 0;             // RSA modulus size in bits
  config::Config* Conf = nullptr;  // source of [agent] crypto-dir
  std::string CommonName;          // subject CN; left out when empty
  std::string Username;            // the local user the material is for
  int64_t Version = 0;             // issue number, the subject's OU
  std::string CSR;                 // PEM of the signing request
  std::string CryptoDirectory;     // resolved by GenerateKeys

  X509();
  ~X509();
  X509(X509&&) noexcept;
  X509& operator=(X509&&) noexcept;

  // Makes a KeySize-bit RSA key pair (e = 65537), then resolves the crypto
  // directory. A resolution failure keeps the key and leaves the directory
  // empty.
  Result<void> GenerateKeys();

  // Builds the PKCS #10 request for Username, Version and CommonName and
  // stores its PEM in CSR. Needs the key pair.
  Result<void> GenerateCSR();

  // Takes the server's three certificates over as received; never fails.
  Result<void> UpdateWithSignedCertificate(const api::CertificateSigningResponse& response);

  // Writes the eight material files into CryptoDirectory with mode 0750,
  // stopping at the first failure. The password is stored trimmed.
  Result<void> StoreCertificates(std::string_view password);

 private:
  struct KeyDeleter {
    void operator()(EVP_PKEY* key) const;
  };

  std::unique_ptr<EVP_PKEY, KeyDeleter> keys;
  std::string certificate;
  std::string intermediateCA;
  std::string rootCA;

  // [agent] crypto-dir with ${HOME} or ${USER} filled in for Username.
  Result<std::string> targetDirectory() const;
  // The home directory of Username from the user database.
  Result<std::string> getHomeDirectory() const;
  // Replaces the file at path with content, mode exactly 0750.
  static Result<void> write2file(std::string_view content, const std::string& path);
};

}  // namespace vantrix::crypto
