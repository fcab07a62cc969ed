// Start-up order: root, then intermediate, then the TLS certificate. A
// newly made root forces a new intermediate and a new TLS certificate, so
// the three always chain. Each pair is written key first; a crash between
// the two writes leaves a mismatched pair, which the next start reports
// instead of silently replacing a CA that issued certificates chain to.

#include "server/ca.h"

#include <openssl/rand.h>

#include <ctime>
#include <optional>

#include "server/certificate_builder.h"
#include "server/files.h"

namespace vantrix::server {
namespace {

// Validity in days for each certificate BuildCertificate makes; the TLS certificate is also
// replaced once it ends within kTlsRenewBefore, one day (24 * 60 * 60 = 86400 seconds).
constexpr long kRootDays = 3650;
constexpr long kIntermediateDays = 1825;
constexpr long kTlsDays = 365;
constexpr time_t kTlsRenewBefore = 24 * 60 * 60;

// A certificate kept together with its private key, so Open can check who signed what and hand a
// CA to MakePair as the issuer.
struct KeyPair {
  CertPtr cert;
  KeyPtr key;
};

// The pair kept in `cert_path` and `key_path`, or nothing when neither file
// exists. Only the first certificate of the file counts.
Result<std::optional<KeyPair>> LoadPair(const std::string& cert_path, const std::string& key_path) {
  // Both files are read before anything is decided. Neither present yields an empty optional,
  // meaning "make a new pair". Exactly one present is an error naming the missing one: a
  // certificate without its key gives "<key_path> is missing while <cert_path> exists".
  auto cert_pem = ReadFileIfPresent(cert_path);
  if (!cert_pem) return Fail(cert_pem.error());
  auto key_pem = ReadFileIfPresent(key_path);
  if (!key_pem) return Fail(key_pem.error());
  if (!*cert_pem && !*key_pem) return std::optional<KeyPair>();
  if (!*cert_pem || !*key_pem)
    return Fail(Error{(*cert_pem ? key_path : cert_path) + " is missing while " +
                      (*cert_pem ? cert_path : key_path) + " exists"});
  auto cert = CertificateFromPem(**cert_pem);
  if (!cert) return Fail(Error{cert_path + ": " + cert.error().message});
  auto key = PrivateKeyFromPem(**key_pem);
  if (!key) return Fail(Error{key_path + ": " + key.error().message});
  // X509_check_private_key returns 1 only when the key matches the certificate's public key, so
  // this catches the pair left mismatched by a crash between SavePair's two writes.
  if (X509_check_private_key(cert->get(), key->get()) != 1)
    return Fail(OpenSslError(key_path + " does not belong to " + cert_path));
  return std::optional<KeyPair>(KeyPair{std::move(*cert), std::move(*key)});
}

// chain_tail is appended after the certificate's PEM; Open passes the intermediate's PEM for the
// TLS file so it holds the whole chain.
Result<void> SavePair(const KeyPair& pair, const std::string& cert_path,
                      const std::string& key_path, const std::string& chain_tail = "") {
  auto key_pem = PrivateKeyToPem(pair.key.get());
  if (!key_pem) return Fail(key_pem.error());
  auto cert_pem = CertificateToPem(pair.cert.get());
  if (!cert_pem) return Fail(cert_pem.error());
  // The key goes first, readable by its owner only (0600), and the certificate goes second (0644).
  // If the second write fails, the next LoadPair refuses the pair instead of treating it as
  // absent.
  VX_TRY(WriteFileAtomically(key_path, *key_pem, 0600));
  return WriteFileAtomically(cert_path, *cert_pem + chain_tail, 0644);
}

Result<KeyPair> MakePair(CertKind kind, const X509_NAME* subject, const KeyPair* issuer,
                         long days) {
  // With no issuer the certificate is self-signed: the new key is both its public key and its
  // signing key.
  auto key = GenerateEcKey();
  if (!key) return Fail(key.error());
  auto serial = NewSerial();
  if (!serial) return Fail(serial.error());
  auto cert = BuildCertificate({.kind = kind,
                                .subject = subject,
                                .public_key = key->get(),
                                .issuer = issuer ? issuer->cert.get() : nullptr,
                                .signing_key = issuer ? issuer->key.get() : key->get(),
                                .serial_hex = *serial,
                                .days = days});
  if (!cert) return Fail(cert.error());
  return KeyPair{std::move(*cert), std::move(*key)};
}

// Only the signature is checked, against the issuer's public key; X509_verify returns 1 for a
// valid one and 0 or a negative value otherwise, all of which count as false here.
bool IssuedBy(X509* cert, X509* issuer) {
  return X509_verify(cert, X509_get0_pubkey(issuer)) == 1;
}

// X509_cmp_time gives a value <= 0 when notAfter is at or before now plus one day, and 0 when it
// cannot compare, so an unreadable time also triggers renewal.
bool ExpiresSoon(X509* cert) {
  time_t limit = std::time(nullptr) + kTlsRenewBefore;
  return X509_cmp_time(X509_get0_notAfter(cert), &limit) <= 0;
}

// A pair to make: its kind, its label in `made`, where it goes, who signs
// it, how long it lasts and its subject.
struct PairSpec {
  CertKind kind;
  const char* label;
  // Held by reference, so a spec must not outlive the paths it names; Open builds each one as a
  // temporary argument to MakeAndSave.
  const std::string& cert_path;
  const std::string& key_path;
  const KeyPair* issuer;
  long days;
  std::initializer_list<std::pair<const char*, std::string_view>> subject;
};

// Makes and saves the pair, appending `chain_tail` to the certificate file,
// and notes it in `made`.
Result<KeyPair> MakeAndSave(const PairSpec& plan, const std::string& chain_tail,
                            std::vector<std::string>& made) {
  auto subject = MakeName(plan.subject);
  if (!subject) return Fail(subject.error());
  auto pair = MakePair(plan.kind, subject->get(), plan.issuer, plan.days);
  if (!pair) return Fail(pair.error());
  VX_TRY(SavePair(*pair, plan.cert_path, plan.key_path, chain_tail));
  // The label is added only after both files are written, so `made` lists only pairs that reached
  // the disk.
  made.push_back(plan.label);
  return pair;
}

}  // namespace

// The TLS file is named a chain because MakeAndSave writes the intermediate's PEM after the TLS
// certificate.
CaPaths CaPaths::In(const std::string& dir) {
  return {.root_cert = JoinPath(dir, "root-ca.pem"),
          .root_key = JoinPath(dir, "root-ca.key"),
          .intermediate_cert = JoinPath(dir, "intermediate-ca.pem"),
          .intermediate_key = JoinPath(dir, "intermediate-ca.key"),
          .tls_chain = JoinPath(dir, "tls-chain.pem"),
          .tls_key = JoinPath(dir, "tls.key")};
}

Result<CertificateAuthority> CertificateAuthority::Open(const std::string& dir) {
  // The directory holds private keys, hence owner-only access.
  VX_TRY(EnsureDirectory(dir, 0700));
  CertificateAuthority ca;
  ca.paths_ = CaPaths::In(dir);
  const CaPaths& p = ca.paths_;

  auto root = LoadPair(p.root_cert, p.root_key);
  if (!root) return Fail(root.error());
  // A new root decides everything below: the stored intermediate and TLS pair are then not even
  // read, because they could not chain to the new key, and are overwritten.
  bool new_root = !*root;
  if (new_root) {
    auto made = MakeAndSave({CertKind::kRootCa,
                             "root CA",
                             p.root_cert,
                             p.root_key,
                             nullptr,
                             kRootDays,
                             {{"O", "Calderwyn Local"}, {"CN", "Calderwyn Local Root CA"}}},
                            "", ca.made_);
    if (!made) return Fail(made.error());
    *root = std::move(*made);
  }

  auto intermediate =
      new_root ? std::optional<KeyPair>() : LoadPair(p.intermediate_cert, p.intermediate_key);
  if (!intermediate) return Fail(intermediate.error());
  // An intermediate on disk that the root did not sign is an error rather than being replaced,
  // since certificates already issued chain to it.
  if (*intermediate && !IssuedBy((*intermediate)->cert.get(), (*root)->cert.get()))
    return Fail(Error{p.intermediate_cert + " was not issued by " + p.root_cert});
  bool new_intermediate = !*intermediate;
  if (new_intermediate) {
    auto made = MakeAndSave({CertKind::kIntermediateCa,
                             "intermediate CA",
                             p.intermediate_cert,
                             p.intermediate_key,
                             &**root,
                             kIntermediateDays,
                             {{"O", "Calderwyn Local"}, {"CN", "Calderwyn Local Intermediate CA"}}},
                            "", ca.made_);
    if (!made) return Fail(made.error());
    *intermediate = std::move(*made);
  }

  // Both PEMs are made before the TLS step because the intermediate's is the chain tail of the TLS
  // file and both are kept by the authority.
  auto root_pem = CertificateToPem((*root)->cert.get());
  if (!root_pem) return Fail(root_pem.error());
  auto intermediate_pem = CertificateToPem((*intermediate)->cert.get());
  if (!intermediate_pem) return Fail(intermediate_pem.error());

  // Unlike the CAs, the TLS certificate is replaced freely: clients trust
  // the root, not this certificate.
  auto tls = new_intermediate ? std::optional<KeyPair>() : LoadPair(p.tls_chain, p.tls_key);
  if (!tls) return Fail(tls.error());
  // The TLS pair is remade when it is missing, not signed by the current intermediate, or ending
  // within a day; the loaded pair is otherwise left as it is.
  if (!*tls || !IssuedBy((*tls)->cert.get(), (*intermediate)->cert.get()) ||
      ExpiresSoon((*tls)->cert.get())) {
    auto made = MakeAndSave({CertKind::kTlsServer,
                             "TLS certificate",
                             p.tls_chain,
                             p.tls_key,
                             &**intermediate,
                             kTlsDays,
                             {{"O", "Calderwyn Local"}, {"CN", "localhost"}}},
                            *intermediate_pem, ca.made_);
    if (!made) return Fail(made.error());
  }

  // Only the intermediate's certificate and key stay for Issue; the root's key is not kept in the
  // object.
  ca.root_pem_ = std::move(*root_pem);
  ca.intermediate_pem_ = std::move(*intermediate_pem);
  ca.intermediate_ = std::move((*intermediate)->cert);
  ca.intermediate_key_ = std::move((*intermediate)->key);
  return ca;
}

// Subject and public key are taken from the request as they are, so callers pass a request already
// checked by ParseSigningRequest. The serial and days come from the caller.
Result<IssuedCertificate> CertificateAuthority::Issue(X509_REQ* request,
                                                      std::string_view serial_hex, int days) const {
  auto cert = BuildCertificate({.kind = CertKind::kUser,
                                .subject = X509_REQ_get_subject_name(request),
                                .public_key = X509_REQ_get0_pubkey(request),
                                .issuer = intermediate_.get(),
                                .signing_key = intermediate_key_.get(),
                                .serial_hex = serial_hex,
                                .days = days});
  if (!cert) return Fail(cert.error());
  auto pem = CertificateToPem(cert->get());
  if (!pem) return Fail(pem.error());
  // The identifier and texts are read from the issued certificate, not the request, so they show
  // what was actually signed.
  const X509_NAME* subject = X509_get_subject_name(cert->get());
  return IssuedCertificate{.pem = std::move(*pem),
                           .serial = SerialText(cert->get()),
                           .cert_id = CertificateIdentifier(subject),
                           .subject = NameText(subject),
                           .not_before = TimeText(X509_get0_notBefore(cert->get())),
                           .not_after = TimeText(X509_get0_notAfter(cert->get()))};
}

Result<RequestPtr> ParseSigningRequest(std::string_view csr_pem) {
  auto request = RequestFromPem(csr_pem);
  if (!request) return Fail(request.error());
  EVP_PKEY* key = X509_REQ_get0_pubkey(request->get());
  if (!key) return Fail(OpenSslError("certificate request without a public key"));
  // A valid self-signature shows the requester holds the private key for the public key being
  // certified.
  if (X509_REQ_verify(request->get(), key) != 1)
    return Fail(OpenSslError("certificate request signature"));
  return request;
}

Result<std::string> NewSerial() {
  unsigned char bytes[16];
  if (RAND_bytes(bytes, sizeof bytes) != 1) return Fail(OpenSslError("random serial"));
  // Positive and never zero: DER integers are signed, and zero is refused
  // by some clients.
  bytes[0] = static_cast<unsigned char>((bytes[0] & 0x7f) | 0x40);
  // 16 bytes become 32 upper-case hex digits. The first byte always lands in 0x40..0x7F: 0x00
  // becomes 0x40 and 0xFF becomes 0x7F, so the leading digit is 4 to 7.
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string hex;
  for (unsigned char b : bytes) {
    hex += kHex[b >> 4];
    hex += kHex[b & 0xf];
  }
  return hex;
}

// Joins common name, locality and organizational unit with "__": CN "alice", L "x", OU "y" give
// "alice__x__y".
std::string CertificateIdentifier(const X509_NAME* subject) {
  return NameEntry(subject, NID_commonName) + "__" + NameEntry(subject, NID_localityName) + "__" +
         NameEntry(subject, NID_organizationalUnitName);
}

}  // namespace vantrix::server
