#pragma once
// RSA key pairs through OpenSSL's EVP layer, and their private-key PEM forms.

#include <openssl/types.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "util/error.h"

namespace vantrix::crypto {

// A fresh RSA key of exactly bits bits with public exponent 65537, from
// OpenSSL's default generator (seeded by the system's random source). The
// caller owns the key.
Result<EVP_PKEY*> GenerateRsaKey(int64_t bits);

// The key as an unencrypted PKCS #8 PrivateKeyInfo, PEM "PRIVATE KEY".
Result<std::string> Pkcs8PrivateKeyPem(EVP_PKEY* key);

// The key as a PKCS #1 RSAPrivateKey, PEM "RSA PRIVATE KEY".
Result<std::string> Pkcs1PrivateKeyPem(EVP_PKEY* key);

// The text of OpenSSL's latest queued error (fallback when the queue is
// empty); empties the queue so later calls start clean.
std::string TakeOpenSslError(std::string_view fallback);

}  // namespace vantrix::crypto
