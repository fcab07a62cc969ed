// The record's key pair is an EVP_PKEY from OpenSSL's default provider;
// everything that touches its encodings lives in key_pair.cpp and csr.cpp,
// and the crypto directory rules in crypto_directory.cpp.

#include "crypto/x509.h"

#include <openssl/evp.h>

#include "config/config.h"
#include "crypto/crypto_directory.h"
#include "crypto/csr.h"
#include "crypto/key_pair.h"
#include "logging/logger.h"

namespace vantrix::crypto {

// Lets the unique_ptr keys free its OpenSSL key through EVP_PKEY_free when the object is
// destroyed, moved over or reset.
void X509::KeyDeleter::operator()(EVP_PKEY* key) const {
  EVP_PKEY_free(key);
}

// Moves hand the key pointer and all strings to the target; the moved-from object has no key, so
// GenerateCSR on it fails.
X509::X509() = default;
X509::~X509() = default;
X509::X509(X509&&) noexcept = default;
X509& X509::operator=(X509&&) noexcept = default;

Result<void> X509::GenerateKeys() {
  auto key = GenerateRsaKey(KeySize);
  if (!key) {
    LOG_ERROR("Could not generate RSA keypair");
    return Fail(key.error());
  }
  // Takes ownership of the new key; a second GenerateKeys call frees the earlier one here.
  keys.reset(*key);
  auto directory = targetDirectory();
  if (!directory) return Fail(directory.error());
  CryptoDirectory = std::move(*directory);
  return {};
}

Result<void> X509::GenerateCSR() {
  if (!keys) return Fail("You should generate a keypair before the CSR");
  auto pem = CertificateRequestPem(keys.get(), {Username, Version, CommonName});
  if (!pem) return Fail(pem.error());
  CSR = std::move(*pem);
  return {};
}

Result<void> X509::UpdateWithSignedCertificate(const api::CertificateSigningResponse& response) {
  certificate = response.Certificate;
  intermediateCA = response.IntermediateCertificate;
  rootCA = response.RootCertificate;
  return {};
}

Result<std::string> X509::targetDirectory() const {
  // Without a Conf the configured value is empty. ResolveCryptoDirectory receives the home lookup
  // as a callback rather than its result.
  std::string configured = Conf ? Conf->Get("agent", "crypto-dir") : std::string();
  return ResolveCryptoDirectory(configured, Username, [this] { return getHomeDirectory(); });
}

Result<std::string> X509::getHomeDirectory() const {
  return HomeDirectory(Username);
}

}  // namespace vantrix::crypto
