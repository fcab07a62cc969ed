// Certificates are built with the plain X509 API of OpenSSL 3; extensions
// go through X509V3_EXT_conf_nid with the issuer set in the context, so the
// authority key identifier comes out right. Serial numbers are random: a
// client that caches a certificate by issuer and serial must never see two
// different ones under one name across test runs.

#include "support/test_pki.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <memory>

#include "support/temp_dir.h"

namespace vantrix::test_support {
namespace {

// Adapts an OpenSSL free function into a unique_ptr deleter, so each handle below is released on
// every return path.
template <auto Free>
struct Deleter {
  template <typename T>
  void operator()(T* p) const {
    Free(p);
  }
};
using KeyPtr = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY_free>>;
using CertPtr = std::unique_ptr<X509, Deleter<X509_free>>;
using BioPtr = std::unique_ptr<BIO, Deleter<BIO_free_all>>;
using ReqPtr = std::unique_ptr<X509_REQ, Deleter<X509_REQ_free>>;
using ExtPtr = std::unique_ptr<X509_EXTENSION, Deleter<X509_EXTENSION_free>>;

// One day in seconds, used for validity offsets from now.
constexpr long kDay = 24 * 60 * 60;

// Takes the earliest queued OpenSSL error and clears the rest, so a later step never reports a
// stale error; with an empty queue the text stays "unknown error".
Error OpenSslError(const std::string& step) {
  char text[256] = "unknown error";
  if (unsigned long code = ERR_get_error()) ERR_error_string_n(code, text, sizeof text);
  ERR_clear_error();
  return Error{step + ": " + text};
}

// Fields are listed in aggregate-initialisation order, which CreateTestPki relies on; the defaults
// give a start one day back and one year of validity.
struct CertSpec {
  std::string common_name;
  std::string subject_alt_name;  // empty for none
  bool is_ca = false;
  long not_before = -kDay;  // seconds from now
  long not_after = 365 * kDay;
};

// Setting issuer and subject in the context lets "hash" and "keyid" be computed from those
// certificates; ExtPtr frees this copy after X509_add_ext has added it.
Result<void> AddExtension(X509* cert, X509* issuer, int nid, const std::string& value) {
  X509V3_CTX ctx;
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  ExtPtr ext(X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str()));
  if (!ext || X509_add_ext(cert, ext.get(), -1) != 1) return Fail(OpenSslError("extension"));
  return {};
}

Result<void> AddExtensions(X509* cert, X509* issuer, const CertSpec& plan) {
  // The subject key identifier is added to every certificate, so a certificate signed by this one
  // can copy it into its own authority key identifier.
  VX_TRY(AddExtension(cert, issuer, NID_subject_key_identifier, "hash"));
  // issuer equals cert only for a self-signed certificate (MakeCert sets it so), which then gets
  // no authority key identifier.
  if (issuer != cert) VX_TRY(AddExtension(cert, issuer, NID_authority_key_identifier, "keyid"));
  // A CA gets CA:TRUE and certificate-signing usages and returns early; a leaf gets CA:FALSE,
  // digitalSignature, serverAuth and, when set, a subject alternative name.
  if (plan.is_ca) {
    VX_TRY(AddExtension(cert, issuer, NID_basic_constraints, "critical,CA:TRUE"));
    return AddExtension(cert, issuer, NID_key_usage, "critical,keyCertSign,cRLSign");
  }
  VX_TRY(AddExtension(cert, issuer, NID_basic_constraints, "critical,CA:FALSE"));
  VX_TRY(AddExtension(cert, issuer, NID_key_usage, "critical,digitalSignature"));
  VX_TRY(AddExtension(cert, issuer, NID_ext_key_usage, "serverAuth"));
  if (!plan.subject_alt_name.empty())
    VX_TRY(AddExtension(cert, issuer, NID_subject_alt_name, plan.subject_alt_name));
  return {};
}

Result<void> SetBasics(X509* cert, long not_before, long not_after) {
  // Sixteen random bytes form the serial.
  unsigned char serial[16];
  if (RAND_bytes(serial, sizeof serial) != 1) return Fail(OpenSslError("serial"));
  // Clearing the top bit keeps the DER integer positive: a first byte of 0xC3 becomes 0x43.
  serial[0] &= 0x7f;  // keep it positive
  BIGNUM* bn = BN_bin2bn(serial, sizeof serial, nullptr);
  bool ok = bn && BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(cert)) != nullptr;
  BN_free(bn);
  // The && chain stops at the first failing call; each gmtime_adj sets its time to now plus the
  // offset in seconds.
  ok = ok && X509_set_version(cert, X509_VERSION_3) == 1 &&
       X509_gmtime_adj(X509_getm_notBefore(cert), not_before) != nullptr &&
       X509_gmtime_adj(X509_getm_notAfter(cert), not_after) != nullptr;
  if (!ok) return Fail(OpenSslError("certificate fields"));
  return {};
}

// Makes a certificate for `key` signed by `issuer` with `issuer_key`, or
// self-signed when `issuer` is null.
Result<CertPtr> MakeCert(const CertSpec& plan, EVP_PKEY* key, X509* issuer, EVP_PKEY* issuer_key) {
  CertPtr cert(X509_new());
  if (!cert) return Fail(OpenSslError("X509_new"));
  VX_TRY(SetBasics(cert.get(), plan.not_before, plan.not_after));
  const auto* cn = reinterpret_cast<const unsigned char*>(plan.common_name.c_str());
  if (X509_NAME_add_entry_by_txt(X509_get_subject_name(cert.get()), "CN", MBSTRING_UTF8, cn, -1, -1,
                                 0) != 1)
    return Fail(OpenSslError("subject"));
  // For a self-signed certificate the cert is its own issuer and signs with its own key; the
  // subject must already be set, since it is copied as the issuer name.
  if (!issuer) {
    issuer = cert.get();
    issuer_key = key;
  }
  if (X509_set_issuer_name(cert.get(), X509_get_subject_name(issuer)) != 1 ||
      X509_set_pubkey(cert.get(), key) != 1)
    return Fail(OpenSslError("certificate fields"));
  VX_TRY(AddExtensions(cert.get(), issuer, plan));
  // X509_sign returns the signature size, so zero or less means failure.
  if (X509_sign(cert.get(), issuer_key, EVP_sha256()) <= 0) return Fail(OpenSslError("sign"));
  return cert;
}

Result<KeyPtr> MakeKey() {
  KeyPtr key(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"));
  if (!key) return Fail(OpenSslError("key generation"));
  return key;
}

// The PEM text is copied out of the memory BIO before BioPtr frees it.
Result<std::string> CertPem(X509* cert) {
  BioPtr bio(BIO_new(BIO_s_mem()));
  if (!bio || PEM_write_bio_X509(bio.get(), cert) != 1) return Fail(OpenSslError("PEM"));
  char* data = nullptr;
  long len = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<size_t>(len));
}

Result<void> WritePem(const CertFiles& files, X509* cert, EVP_PKEY* key) {
  auto cert_pem = CertPem(cert);
  if (!cert_pem) return Fail(cert_pem.error());
  VX_TRY(WriteFile(files.cert, *cert_pem));
  BioPtr bio(BIO_new(BIO_s_mem()));
  if (!bio || PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr) != 1)
    return Fail(OpenSslError("PEM"));
  char* data = nullptr;
  long len = BIO_get_mem_data(bio.get(), &data);
  // The private key is written 0600 while the certificate keeps the default 0644.
  return WriteFile(files.key, std::string(data, static_cast<size_t>(len)), 0600);
}

// Owns a certificate with its private key; CA entries are passed as the issuer for the
// certificates they sign.
struct Issued {
  CertPtr cert;
  KeyPtr key;
};

// Makes a key and a certificate for it, and writes both as "<name>.pem"
// and "<name>-key.pem" under `dir`.
Result<Issued> Issue(const std::string& dir, const std::string& name, const CertSpec& plan,
                     const Issued* issuer, CertFiles& files) {
  auto key = MakeKey();
  if (!key) return Fail(key.error());
  auto cert = MakeCert(plan, key->get(), issuer ? issuer->cert.get() : nullptr,
                       issuer ? issuer->key.get() : nullptr);
  if (!cert) return Fail(cert.error());
  // Fills the caller's CertFiles, for example "<dir>/ca.pem" and "<dir>/ca-key.pem", before
  // writing, so those paths are set even if a write fails.
  files = {dir + "/" + name + ".pem", dir + "/" + name + "-key.pem"};
  VX_TRY(WritePem(files, cert->get(), key->get()));
  return Issued{std::move(*cert), std::move(*key)};
}

// Reads a certificate and key pair back from disk; the keys are written without encryption, so no
// passphrase callback is given.
Result<Issued> Load(const CertFiles& files) {
  auto cert_pem = ReadFile(files.cert);
  if (!cert_pem) return Fail(cert_pem.error());
  auto key_pem = ReadFile(files.key);
  if (!key_pem) return Fail(key_pem.error());
  // Buffers are given their exact sizes, so no terminating NUL is needed.
  BioPtr cert_bio(BIO_new_mem_buf(cert_pem->data(), static_cast<int>(cert_pem->size())));
  BioPtr key_bio(BIO_new_mem_buf(key_pem->data(), static_cast<int>(key_pem->size())));
  Issued issued{CertPtr(PEM_read_bio_X509(cert_bio.get(), nullptr, nullptr, nullptr)),
                KeyPtr(PEM_read_bio_PrivateKey(key_bio.get(), nullptr, nullptr, nullptr))};
  if (!issued.cert || !issued.key) return Fail(OpenSslError("read issuer " + files.cert));
  return issued;
}

}  // namespace

// Both roots are issued first, since the leaves hold pointers to them; the first failure returns
// at once, and files already written stay in dir.
Result<TestPki> CreateTestPki(const std::string& dir) {
  const std::string names = "IP:127.0.0.1,DNS:localhost";
  TestPki pki;
  pki.dir = dir;
  auto ca = Issue(dir, "ca", {"vantrix test root CA", "", true}, nullptr, pki.ca);
  if (!ca) return Fail(ca.error());
  auto other_ca = Issue(dir, "other-ca", {"vantrix untrusted CA", "", true}, nullptr, pki.other_ca);
  if (!other_ca) return Fail(other_ca.error());
  // Each CertSpec is {common_name, subject_alt_name, is_ca, not_before, not_after}: "expired" is
  // valid from 30 days ago to 1 day ago, and "wrong-name" carries only its own DNS name.
  struct Leaf {
    const char* name;
    CertSpec plan;
    const Issued* issuer;
    CertFiles* files;
  } leaves[] = {
      {"server", {"127.0.0.1", names}, &*ca, &pki.server},
      {"wrong-name", {"wrong-name.invalid", "DNS:wrong-name.invalid"}, &*ca, &pki.wrong_name},
      {"expired", {"127.0.0.1", names, false, -30 * kDay, -kDay}, &*ca, &pki.expired},
      {"untrusted", {"127.0.0.1", names}, &*other_ca, &pki.untrusted},
  };
  // Issue writes each leaf's paths straight into the matching TestPki field through leaf.files.
  for (auto& leaf : leaves) {
    auto issued = Issue(dir, leaf.name, leaf.plan, leaf.issuer, *leaf.files);
    if (!issued) return Fail(issued.error());
  }
  return pki;
}

// The CA is loaded from its files on each call; the request must verify with the public key it
// carries, so a request signed by any other key is refused before anything is issued.
Result<std::string> SignRequest(const CertFiles& issuer, const std::string& csr_pem) {
  auto ca = Load(issuer);
  if (!ca) return Fail(ca.error());
  BioPtr bio(BIO_new_mem_buf(csr_pem.data(), static_cast<int>(csr_pem.size())));
  ReqPtr req(PEM_read_bio_X509_REQ(bio.get(), nullptr, nullptr, nullptr));
  if (!req) return Fail(OpenSslError("read request"));
  // get0 lends the key held by the request; it is not freed here and stays valid while req lives.
  EVP_PKEY* req_key = X509_REQ_get0_pubkey(req.get());
  if (!req_key || X509_REQ_verify(req.get(), req_key) != 1)
    return Fail(OpenSslError("request signature"));
  CertPtr cert(X509_new());
  if (!cert) return Fail(OpenSslError("X509_new"));
  // The same window as the default CertSpec: from one day back to a year ahead.
  VX_TRY(SetBasics(cert.get(), -kDay, 365 * kDay));
  if (X509_set_subject_name(cert.get(), X509_REQ_get_subject_name(req.get())) != 1 ||
      X509_set_issuer_name(cert.get(), X509_get_subject_name(ca->cert.get())) != 1 ||
      X509_set_pubkey(cert.get(), req_key) != 1)
    return Fail(OpenSslError("certificate fields"));
  // Only an authority key identifier and CA:FALSE are added; no key usage or subject alternative
  // name is copied from the request.
  VX_TRY(AddExtension(cert.get(), ca->cert.get(), NID_authority_key_identifier, "keyid"));
  VX_TRY(AddExtension(cert.get(), ca->cert.get(), NID_basic_constraints, "critical,CA:FALSE"));
  if (X509_sign(cert.get(), ca->key.get(), EVP_sha256()) <= 0) return Fail(OpenSslError("sign"));
  return CertPem(cert.get());
}

}  // namespace vantrix::test_support
