// Extensions go through X509V3_EXT_nconf_nid with the issuer set in the
// context, so the authority key identifier names the issuer's subject key
// identifier; a self-signed certificate is its own issuer there, which is
// why the subject key identifier is always added first.

#include "server/certificate_builder.h"

#include <openssl/bn.h>
#include <openssl/x509v3.h>

namespace vantrix::server {
namespace {

using ExtensionPtr = std::unique_ptr<X509_EXTENSION, OpenSslDeleter<X509_EXTENSION_free>>;
using BignumPtr = std::unique_ptr<BIGNUM, OpenSslDeleter<BN_free>>;

struct ExtensionRow {
  CertKind kind;
  int nid;
  const char* value;
};

constexpr ExtensionRow kExtensions[] = {
    {CertKind::kRootCa, NID_basic_constraints, "critical,CA:TRUE"},
    {CertKind::kRootCa, NID_key_usage, "critical,keyCertSign,cRLSign"},
    {CertKind::kIntermediateCa, NID_basic_constraints, "critical,CA:TRUE,pathlen:0"},
    {CertKind::kIntermediateCa, NID_key_usage, "critical,keyCertSign,cRLSign"},
    {CertKind::kTlsServer, NID_basic_constraints, "critical,CA:FALSE"},
    {CertKind::kTlsServer, NID_key_usage, "critical,digitalSignature"},
    {CertKind::kTlsServer, NID_ext_key_usage, "serverAuth"},
    {CertKind::kTlsServer, NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost"},
    {CertKind::kUser, NID_basic_constraints, "critical,CA:FALSE"},
    {CertKind::kUser, NID_key_usage, "critical,digitalSignature,keyEncipherment"},
    {CertKind::kUser, NID_ext_key_usage, "clientAuth"},
};

Result<void> AddExtension(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  ExtensionPtr extension(X509V3_EXT_nconf_nid(nullptr, &ctx, nid, value));
  if (!extension || X509_add_ext(cert, extension.get(), -1) != 1)
    return Fail(OpenSslError("add extension"));
  return {};
}

Result<void> SetSerial(X509* cert, std::string_view serial_hex) {
  BIGNUM* raw = nullptr;
  std::string hex(serial_hex);
  if (BN_hex2bn(&raw, hex.c_str()) == 0) return Fail(OpenSslError("serial number"));
  BignumPtr number(raw);
  if (!BN_to_ASN1_INTEGER(number.get(), X509_get_serialNumber(cert)))
    return Fail(OpenSslError("serial number"));
  return {};
}

Result<void> SetValidity(X509* cert, long days) {
  constexpr long kSkew = 5 * 60;
  if (!X509_gmtime_adj(X509_getm_notBefore(cert), -kSkew) ||
      !X509_gmtime_adj(X509_getm_notAfter(cert), days * 24 * 60 * 60))
    return Fail(OpenSslError("validity"));
  return {};
}

}  // namespace

Result<CertPtr> BuildCertificate(const CertSpec& plan) {
  CertPtr cert(X509_new());
  if (!cert || X509_set_version(cert.get(), X509_VERSION_3) != 1)
    return Fail(OpenSslError("new certificate"));
  X509* issuer = plan.issuer ? plan.issuer : cert.get();
  VX_TRY(SetSerial(cert.get(), plan.serial_hex));
  VX_TRY(SetValidity(cert.get(), plan.days));
  if (X509_set_subject_name(cert.get(), plan.subject) != 1 ||
      X509_set_issuer_name(cert.get(), X509_get_subject_name(issuer)) != 1 ||
      X509_set_pubkey(cert.get(), plan.public_key) != 1)
    return Fail(OpenSslError("certificate names"));
  VX_TRY(AddExtension(cert.get(), issuer, NID_subject_key_identifier, "hash"));
  VX_TRY(AddExtension(cert.get(), issuer, NID_authority_key_identifier, "keyid:always"));
  for (const ExtensionRow& row : kExtensions) {
    if (row.kind == plan.kind) VX_TRY(AddExtension(cert.get(), issuer, row.nid, row.value));
  }
  if (X509_sign(cert.get(), plan.signing_key, EVP_sha256()) <= 0)
    return Fail(OpenSslError("sign certificate"));
  return cert;
}

Result<NamePtr> MakeName(std::initializer_list<std::pair<const char*, std::string_view>> entries) {
  NamePtr name(X509_NAME_new());
  if (!name) return Fail(OpenSslError("new name"));
  for (const auto& [field, value] : entries) {
    if (X509_NAME_add_entry_by_txt(name.get(), field, MBSTRING_UTF8,
                                   reinterpret_cast<const unsigned char*>(value.data()),
                                   static_cast<int>(value.size()), -1, 0) != 1)
      return Fail(OpenSslError("name entry"));
  }
  return name;
}

}  // namespace vantrix::server
