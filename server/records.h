#pragma once
// What the local server remembers across restarts: host registrations,
// issued certificates and revocations, each kept in a JSON file of the data
// directory ("hosts.json", "certificates.json", "revocations.json").
// Not thread-safe: the caller serialises access.

#include <string>
#include <string_view>
#include <vector>

#include "util/error.h"

namespace vantrix::server {

struct HostRecord {
  std::string host_id;
  std::string private_ip;
  std::string password_hash;  // never the password itself
  std::string registered_at;
  std::string updated_at;
};

struct CertificateRecord {
  std::string serial;
  std::string cert_id;
  std::string subject;
  std::string not_before;
  std::string not_after;
  std::string issued_at;
  std::string revoked_at;  // empty while the certificate is valid
};

struct RevocationRecord {
  std::string cert_id;
  std::string revoked_at;
  std::vector<std::string> serials;  // the certificates this revocation ended
};

enum class RevokeOutcome { kRevoked, kAlreadyRevoked, kUnknown };

class Records {
 public:
  // Loads the records kept in `dir`; absent files are empty records, a
  // damaged one is an error (the server then refuses to start rather than
  // overwrite it).
  static Result<Records> Open(const std::string& dir);

  // Adds the host, or replaces the record of the same host id (keeping its
  // first registration time); saved before it returns.
  Result<void> RegisterHost(HostRecord host);

  // Whether a certificate with this serial was ever issued.
  bool SerialUsed(std::string_view serial) const;

  // Adds an issued certificate; saved before it returns.
  Result<void> AddCertificate(CertificateRecord certificate);

  // Revokes, at time `now`, every valid certificate issued under `cert_id`.
  // kUnknown when none was ever issued under it, kAlreadyRevoked when all
  // of them were revoked before.
  Result<RevokeOutcome> Revoke(std::string_view cert_id, const std::string& now);

  const std::vector<HostRecord>& hosts() const { return hosts_; }
  const std::vector<CertificateRecord>& certificates() const { return certificates_; }
  const std::vector<RevocationRecord>& revocations() const { return revocations_; }

 private:
  std::string dir_;
  std::vector<HostRecord> hosts_;
  std::vector<CertificateRecord> certificates_;
  std::vector<RevocationRecord> revocations_;
};

// The current UTC time as "YYYY-MM-DDTHH:MM:SSZ".
std::string UtcNow();

}  // namespace vantrix::server
