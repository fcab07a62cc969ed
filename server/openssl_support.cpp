/*
 * Wraps the OpenSSL calls the CA needs into functions that return Result. PEM text is read through
 * read-only memory BIOs and written through growable ones, whose contents BioText copies out.
 * Every failure becomes an Error through OpenSslError, which also empties OpenSSL's error queue so
 * a later failure does not report an earlier reason.
 */
#include "server/openssl_support.h"

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/pem.h>

#include <cstdio>
#include <ctime>

namespace vantrix::server {
namespace {

using BioPtr = std::unique_ptr<BIO, OpenSslDeleter<BIO_free_all>>;

BioPtr ReadBio(std::string_view text) {
  // The BIO reads straight from the view's bytes, so the view must outlive the returned pointer;
  // each caller here frees the BIO within the same call.
  return BioPtr(BIO_new_mem_buf(text.data(), static_cast<int>(text.size())));
}

std::string BioText(BIO* bio) {
  char* data = nullptr;
  long size = BIO_get_mem_data(bio, &data);
  return size > 0 ? std::string(data, static_cast<size_t>(size)) : std::string();
}

}  // namespace

Error OpenSslError(std::string_view step) {
  char text[256] = "unknown error";
  // Only the first queued reason is kept, cut to fit the 256-byte buffer; the queue is then
  // cleared so stale reasons cannot attach to a later step.
  if (unsigned long code = ERR_get_error()) ERR_error_string_n(code, text, sizeof text);
  ERR_clear_error();
  return Error{std::string(step) + ": " + text};
}

Result<KeyPtr> GenerateEcKey() {
  KeyPtr key(EVP_EC_gen("P-256"));
  if (!key) return Fail(OpenSslError("generate EC key"));
  return key;
}

Result<std::string> CertificateToPem(X509* cert) {
  BioPtr bio(BIO_new(BIO_s_mem()));
  if (!bio || PEM_write_bio_X509(bio.get(), cert) != 1)
    return Fail(OpenSslError("write certificate"));
  return BioText(bio.get());
}

Result<std::string> PrivateKeyToPem(EVP_PKEY* key) {
  BioPtr bio(BIO_new(BIO_s_mem()));
  // Null cipher and password arguments write the key unencrypted.
  if (!bio || PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr) != 1)
    return Fail(OpenSslError("write private key"));
  return BioText(bio.get());
}

Result<CertPtr> CertificateFromPem(std::string_view pem) {
  BioPtr bio = ReadBio(pem);
  // A null BIO skips the parse, so an allocation failure is reported as a read failure.
  CertPtr cert(bio ? PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr) : nullptr);
  if (!cert) return Fail(OpenSslError("read certificate"));
  return cert;
}

Result<KeyPtr> PrivateKeyFromPem(std::string_view pem) {
  BioPtr bio = ReadBio(pem);
  KeyPtr key(bio ? PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr) : nullptr);
  if (!key) return Fail(OpenSslError("read private key"));
  return key;
}

Result<RequestPtr> RequestFromPem(std::string_view pem) {
  BioPtr bio = ReadBio(pem);
  RequestPtr request(bio ? PEM_read_bio_X509_REQ(bio.get(), nullptr, nullptr, nullptr) : nullptr);
  if (!request) return Fail(OpenSslError("read certificate request"));
  return request;
}

std::string NameEntry(const X509_NAME* name, int nid) {
  int index = X509_NAME_get_index_by_NID(name, nid, -1);
  if (index < 0) return {};
  const ASN1_STRING* data = X509_NAME_ENTRY_get_data(X509_NAME_get_entry(name, index));
  unsigned char* utf8 = nullptr;
  // ASN1_STRING_to_UTF8 allocates the buffer it returns, which must go back through OPENSSL_free;
  // a failed conversion returns empty, the same as an absent attribute.
  int size = ASN1_STRING_to_UTF8(&utf8, data);
  if (size < 0) return {};
  std::string value(reinterpret_cast<char*>(utf8), static_cast<size_t>(size));
  OPENSSL_free(utf8);
  return value;
}

std::string NameText(const X509_NAME* name) {
  BioPtr bio(BIO_new(BIO_s_mem()));
  if (!bio) return {};
  // Clearing ASN1_STRFLGS_ESC_MSB keeps UTF-8 bytes as they are instead of escaping them.
  X509_NAME_print_ex(bio.get(), name, 0, XN_FLAG_RFC2253 & ~ASN1_STRFLGS_ESC_MSB);
  return BioText(bio.get());
}

std::string TimeText(const ASN1_TIME* time) {
  struct tm tm {};
  if (ASN1_TIME_to_tm(time, &tm) != 1) return {};
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return text;
}

std::string SerialText(X509* cert) {
  BIGNUM* number = ASN1_INTEGER_to_BN(X509_get0_serialNumber(cert), nullptr);
  if (!number) return {};
  char* hex = BN_bn2hex(number);
  std::string text = hex ? hex : "";
  OPENSSL_free(hex);
  BN_free(number);
  return text;
}

}  // namespace vantrix::server
