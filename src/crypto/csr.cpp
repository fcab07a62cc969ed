// The subject is added one RDN per call with an explicit string type, so
// OpenSSL keeps the tag we chose and does no character checks of its own:
// the PrintableString/UTF8String choice and the UTF-8 check are made here.
// An X509_REQ without attributes encodes them as the empty [0] (A0 00), and
// PKCS #1 v1.5 signatures are deterministic, so the same key and fields
// always give the same bytes.

#include "crypto/csr.h"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <memory>

#include "crypto/key_pair.h"
#include "util/utf8.h"

namespace vantrix::crypto {
namespace {

// PrintableString's alphabet; "*" and "&" are deliberately outside it.
bool IsPrintableChar(unsigned char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  switch (c) {
    case ' ':
    case '\'':
    case '(':
    case ')':
    case '+':
    case ',':
    case '-':
    case '.':
    case '/':
    case ':':
    case '=':
    case '?':
      return true;
    default:
      return false;
  }
}

bool IsPrintable(std::string_view text) {
  for (char c : text)
    if (!IsPrintableChar(static_cast<unsigned char>(c))) return false;
  return true;
}

// Appends one attribute as its own RDN with the tag its value calls for.
Result<void> AddName(X509_NAME* name, int nid, std::string_view value) {
  int type;
  if (IsPrintable(value)) {
    type = V_ASN1_PRINTABLESTRING;
  } else if (util::IsValidUTF8(value)) {
    type = V_ASN1_UTF8STRING;
  } else {
    return Fail("asn1: string not valid UTF-8");
  }
  const auto* bytes = reinterpret_cast<const unsigned char*>(value.data());
  if (!X509_NAME_add_entry_by_NID(name, nid, type, bytes, static_cast<int>(value.size()), -1, 0))
    return Fail(TakeOpenSslError("cannot encode subject"));
  return {};
}

Result<void> SetSubject(X509_REQ* req, const RequestSubject& subject) {
  X509_NAME* name = X509_REQ_get_subject_name(req);
  std::string version = std::to_string(subject.version);
  VX_TRY(AddName(name, NID_countryName, "SE"));
  VX_TRY(AddName(name, NID_stateOrProvinceName, "Sweden"));
  VX_TRY(AddName(name, NID_localityName, subject.locality));
  VX_TRY(AddName(name, NID_organizationalUnitName, version));
  if (!subject.commonName.empty()) VX_TRY(AddName(name, NID_commonName, subject.commonName));
  return {};
}

}  // namespace

Result<std::string> CertificateRequestPem(EVP_PKEY* key, const RequestSubject& subject) {
  std::unique_ptr<X509_REQ, decltype(&X509_REQ_free)> req(X509_REQ_new(), &X509_REQ_free);
  if (!req) return Fail(TakeOpenSslError("cannot allocate request"));
  VX_TRY(SetSubject(req.get(), subject));
  if (!X509_REQ_set_version(req.get(), 0) || !X509_REQ_set_pubkey(req.get(), key) ||
      X509_REQ_sign(req.get(), key, EVP_sha256()) <= 0)
    return Fail(TakeOpenSslError("cannot sign request"));

  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), &BIO_free);
  if (!bio || !PEM_write_bio_X509_REQ(bio.get(), req.get()))
    return Fail(TakeOpenSslError("cannot encode request"));
  char* data = nullptr;
  long size = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<size_t>(size));
}

}  // namespace vantrix::crypto
