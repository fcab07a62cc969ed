// Keys are made with an "RSA" EVP_PKEY_CTX and written through a memory
// BIO. The PKCS #1 form goes through OSSL_ENCODER ("type-specific"
// structure), the non-deprecated route to the traditional RSA PEM.

#include "crypto/key_pair.h"

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/encoder.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include <climits>
#include <memory>

namespace vantrix::crypto {
namespace {

struct BioFree {
  void operator()(BIO* bio) const { BIO_free(bio); }
};
using BioPtr = std::unique_ptr<BIO, BioFree>;

std::string BioContents(BIO* bio) {
  char* data = nullptr;
  long size = BIO_get_mem_data(bio, &data);
  return size > 0 ? std::string(data, static_cast<size_t>(size)) : std::string();
}

}  // namespace

std::string TakeOpenSslError(std::string_view fallback) {
  unsigned long code = ERR_peek_last_error();
  ERR_clear_error();
  if (code == 0) return std::string(fallback);
  if (const char* reason = ERR_reason_error_string(code)) return reason;
  char text[256];
  ERR_error_string_n(code, text, sizeof text);
  return text;
}

Result<EVP_PKEY*> GenerateRsaKey(int64_t bits) {
  if (bits <= 0 || bits > INT_MAX) return Fail("invalid RSA key size " + std::to_string(bits));
  std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> ctx(
      EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr), &EVP_PKEY_CTX_free);
  std::unique_ptr<BIGNUM, decltype(&BN_free)> exponent(BN_new(), &BN_free);
  EVP_PKEY* key = nullptr;
  if (!ctx || !exponent || !BN_set_word(exponent.get(), RSA_F4) ||
      EVP_PKEY_keygen_init(ctx.get()) <= 0 ||
      EVP_PKEY_CTX_set_rsa_keygen_bits(ctx.get(), static_cast<int>(bits)) <= 0 ||
      EVP_PKEY_CTX_set1_rsa_keygen_pubexp(ctx.get(), exponent.get()) <= 0 ||
      EVP_PKEY_keygen(ctx.get(), &key) <= 0) {
    return Fail(TakeOpenSslError("RSA key generation failed"));
  }
  return key;
}

Result<std::string> Pkcs8PrivateKeyPem(EVP_PKEY* key) {
  BioPtr bio(BIO_new(BIO_s_mem()));
  if (!bio || !PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr))
    return Fail(TakeOpenSslError("PKCS #8 encoding failed"));
  return BioContents(bio.get());
}

Result<std::string> Pkcs1PrivateKeyPem(EVP_PKEY* key) {
  std::unique_ptr<OSSL_ENCODER_CTX, decltype(&OSSL_ENCODER_CTX_free)> encoder(
      OSSL_ENCODER_CTX_new_for_pkey(key, OSSL_KEYMGMT_SELECT_KEYPAIR, "PEM", "type-specific",
                                    nullptr),
      &OSSL_ENCODER_CTX_free);
  unsigned char* data = nullptr;
  size_t size = 0;
  if (!encoder || OSSL_ENCODER_CTX_get_num_encoders(encoder.get()) == 0 ||
      !OSSL_ENCODER_to_data(encoder.get(), &data, &size))
    return Fail(TakeOpenSslError("PKCS #1 encoding failed"));
  std::string pem(reinterpret_cast<const char*>(data), size);
  OPENSSL_free(data);
  return pem;
}

}  // namespace vantrix::crypto
