/*
 * Makes hex tokens and self-describing password hashes from OpenSSL's random source and PBKDF2.
 * RandomHex and HashPassword both draw from RAND_bytes and share the Hex encoder.
 * ConstantTimeEquals compares secrets without revealing where they first differ.
 */
#include "server/secrets.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <vector>

#include "server/openssl_support.h"

namespace vantrix::server {
namespace {

constexpr int kIterations = 100000;

std::string Hex(const unsigned char* data, size_t size) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex;
  for (size_t i = 0; i < size; ++i) {
    // High nibble first, so byte 0x3c becomes "3c"; the output is always twice the input length.
    hex += kDigits[data[i] >> 4];
    hex += kDigits[data[i] & 0xf];
  }
  return hex;
}

}  // namespace

Result<std::string> RandomHex(size_t bytes) {
  std::vector<unsigned char> data(bytes);
  if (RAND_bytes(data.data(), static_cast<int>(data.size())) != 1)
    return Fail(OpenSslError("random bytes"));
  return Hex(data.data(), data.size());
}

Result<std::string> HashPassword(std::string_view password) {
  unsigned char salt[16];
  unsigned char hash[32];
  // A fresh 16-byte salt on each call means hashing the same password twice gives different
  // strings.
  if (RAND_bytes(salt, sizeof salt) != 1) return Fail(OpenSslError("random salt"));
  if (PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()), salt, sizeof salt,
                        kIterations, EVP_sha256(), sizeof hash, hash) != 1)
    return Fail(OpenSslError("hash password"));
  return "pbkdf2-sha256$" + std::to_string(kIterations) + "$" + Hex(salt, sizeof salt) + "$" +
         Hex(hash, sizeof hash);
}

bool ConstantTimeEquals(std::string_view a, std::string_view b) {
  // The length is not secret; only the content is compared in fixed time.
  return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace vantrix::server
