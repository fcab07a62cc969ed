// Each file is one JSON object holding one array of flat records, written
// pretty so a person can read it. A change is made on a copy, the copy is
// saved through a temporary file and a rename, and only then replaces the
// records in memory: memory never claims what the disk does not hold.

#include "server/records.h"

#include <rapidjson/document.h>
#include <rapidjson/prettywriter.h>
#include <rapidjson/stringbuffer.h>

#include <algorithm>
#include <ctime>

#include "server/files.h"

namespace vantrix::server {
namespace {

using Writer = rapidjson::PrettyWriter<rapidjson::StringBuffer>;

// Pairs a JSON key with a pointer to one std::string member of R, so Save and ReadRecord handle
// every string field by walking a table rather than field by field.
template <typename R>
struct Field {
  const char* key;
  std::string R::*member;
};

// Table order is the key order written to disk, and every listed key is required when reading, so
// adding an entry makes files saved before it fail to load.
constexpr Field<HostRecord> kHostFields[] = {
    {"hostId", &HostRecord::host_id},
    {"privateIp", &HostRecord::private_ip},
    {"passwordHash", &HostRecord::password_hash},
    {"registeredAt", &HostRecord::registered_at},
    {"updatedAt", &HostRecord::updated_at},
};
constexpr Field<CertificateRecord> kCertificateFields[] = {
    {"serial", &CertificateRecord::serial},        {"certId", &CertificateRecord::cert_id},
    {"subject", &CertificateRecord::subject},      {"notBefore", &CertificateRecord::not_before},
    {"notAfter", &CertificateRecord::not_after},   {"issuedAt", &CertificateRecord::issued_at},
    {"revokedAt", &CertificateRecord::revoked_at},
};
constexpr Field<RevocationRecord> kRevocationFields[] = {
    {"certId", &RevocationRecord::cert_id},
    {"revokedAt", &RevocationRecord::revoked_at},
};

// Where a record kind lives and how its fields are named.
template <typename R>
struct Kind;
// Binds each record type to its file name, its top-level array key and its field table; a type
// without a specialisation does not compile with Save or Load.
template <>
struct Kind<HostRecord> {
  static constexpr const char* kFile = "hosts.json";
  static constexpr const char* kArray = "hosts";
  static constexpr const auto& kFields = kHostFields;
};
template <>
struct Kind<CertificateRecord> {
  static constexpr const char* kFile = "certificates.json";
  static constexpr const char* kArray = "certificates";
  static constexpr const auto& kFields = kCertificateFields;
};
template <>
struct Kind<RevocationRecord> {
  static constexpr const char* kFile = "revocations.json";
  static constexpr const char* kArray = "revocations";
  static constexpr const auto& kFields = kRevocationFields;
};

void WriteString(Writer& writer, const std::string& text) {
  writer.String(text.data(), static_cast<rapidjson::SizeType>(text.size()));
}

// Overloads for fields outside the string tables; only RevocationRecord has one, its serials
// array, written after the string fields.
void WriteExtra(Writer&, const HostRecord&) {}
void WriteExtra(Writer&, const CertificateRecord&) {}
void WriteExtra(Writer& writer, const RevocationRecord& record) {
  writer.Key("serials");
  writer.StartArray();
  for (const auto& serial : record.serials) WriteString(writer, serial);
  writer.EndArray();
}

Result<void> ReadExtra(const rapidjson::Value&, HostRecord&) {
  return {};
}
Result<void> ReadExtra(const rapidjson::Value&, CertificateRecord&) {
  return {};
}
// Unlike the string fields, serials must be present, though an empty array is accepted.
Result<void> ReadExtra(const rapidjson::Value& object, RevocationRecord& record) {
  auto serials = object.FindMember("serials");
  if (serials == object.MemberEnd() || !serials->value.IsArray())
    return Fail("\"serials\" is not an array");
  for (const auto& serial : serials->value.GetArray()) {
    if (!serial.IsString()) return Fail("a serial is not a string");
    record.serials.emplace_back(serial.GetString(), serial.GetStringLength());
  }
  return {};
}

// Writes {"<array>": [ {...}, ... ]} with two-space indentation and a trailing newline, replacing
// the whole file each time; an empty vector still writes the file with an empty array.
template <typename R>
Result<void> Save(const std::string& dir, const std::vector<R>& records) {
  rapidjson::StringBuffer buffer;
  Writer writer(buffer);
  writer.SetIndent(' ', 2);
  writer.StartObject();
  writer.Key(Kind<R>::kArray);
  writer.StartArray();
  for (const R& record : records) {
    writer.StartObject();
    for (const auto& field : Kind<R>::kFields) {
      writer.Key(field.key);
      WriteString(writer, record.*field.member);
    }
    WriteExtra(writer, record);
    writer.EndObject();
  }
  writer.EndArray();
  writer.EndObject();
  std::string text(buffer.GetString(), buffer.GetSize());
  text += '\n';
  return WriteFileAtomically(JoinPath(dir, Kind<R>::kFile), text, 0600);
}

template <typename R>
Result<R> ReadRecord(const rapidjson::Value& object) {
  // Members not named in the field table are ignored; a missing or non-string one stops the read,
  // with its key in the message.
  if (!object.IsObject()) return Fail("a record is not an object");
  R record;
  for (const auto& field : Kind<R>::kFields) {
    auto member = object.FindMember(field.key);
    if (member == object.MemberEnd() || !member->value.IsString())
      return Fail(std::string("\"") + field.key + "\" is missing or not a string");
    record.*field.member = std::string(member->value.GetString(), member->value.GetStringLength());
  }
  VX_TRY(ReadExtra(object, record));
  return record;
}

template <typename R>
Result<std::vector<R>> Load(const std::string& dir) {
  std::string path = JoinPath(dir, Kind<R>::kFile);
  auto text = ReadFileIfPresent(path);
  if (!text) return Fail(text.error());
  std::vector<R> records;
  // An absent file means no records yet and is not an error; a present but empty file fails to
  // parse below.
  if (!*text) return records;
  rapidjson::Document doc;
  doc.Parse((*text)->data(), (*text)->size());
  if (doc.HasParseError() || !doc.IsObject()) return Fail(path + ": not a JSON object");
  auto array = doc.FindMember(Kind<R>::kArray);
  if (array == doc.MemberEnd() || !array->value.IsArray())
    return Fail(path + ": \"" + Kind<R>::kArray + "\" is not an array");
  // One bad record fails the whole file, with the path as prefix, so no partial list is returned.
  for (const auto& item : array->value.GetArray()) {
    auto record = ReadRecord<R>(item);
    if (!record) return Fail(path + ": " + record.error().message);
    records.push_back(std::move(*record));
  }
  return records;
}

}  // namespace

std::string UtcNow() {
  std::time_t now = std::time(nullptr);
  struct tm tm {};
  // gmtime_r writes into the local tm rather than shared static storage; the 20-character result
  // fits the 32-byte buffer.
  gmtime_r(&now, &tm);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return text;
}

Result<Records> Records::Open(const std::string& dir) {
  Records records;
  records.dir_ = dir;
  // All three files load before any member is set, so a damaged file yields only an error; they
  // are checked as hosts, certificates, revocations, and the first failure is reported.
  auto hosts = Load<HostRecord>(dir);
  if (!hosts) return Fail(hosts.error());
  auto certificates = Load<CertificateRecord>(dir);
  if (!certificates) return Fail(certificates.error());
  auto revocations = Load<RevocationRecord>(dir);
  if (!revocations) return Fail(revocations.error());
  records.hosts_ = std::move(*hosts);
  records.certificates_ = std::move(*certificates);
  records.revocations_ = std::move(*revocations);
  return records;
}

Result<void> Records::RegisterHost(HostRecord host) {
  // Works on a copy so that a failed Save leaves hosts_ untouched.
  std::vector<HostRecord> hosts = hosts_;
  auto known = std::find_if(hosts.begin(), hosts.end(),
                            [&](const HostRecord& h) { return h.host_id == host.host_id; });
  if (known != hosts.end()) {
    // Only registered_at survives from the old record; every other field, updated_at included,
    // comes from the new one, so t1/t1 re-registered with t3/t3 becomes t1/t3.
    host.registered_at = known->registered_at;
    *known = std::move(host);
  } else {
    hosts.push_back(std::move(host));
  }
  VX_TRY(Save(dir_, hosts));
  hosts_ = std::move(hosts);
  return {};
}

bool Records::SerialUsed(std::string_view serial) const {
  // Scans revoked certificates too, so a serial is reported as used once issued, whatever its
  // state.
  return std::any_of(certificates_.begin(), certificates_.end(),
                     [&](const CertificateRecord& c) { return c.serial == serial; });
}

Result<void> Records::AddCertificate(CertificateRecord certificate) {
  std::vector<CertificateRecord> certificates = certificates_;
  certificates.push_back(std::move(certificate));
  VX_TRY(Save(dir_, certificates));
  certificates_ = std::move(certificates);
  return {};
}

Result<RevokeOutcome> Records::Revoke(std::string_view cert_id, const std::string& now) {
  std::vector<CertificateRecord> certificates = certificates_;
  RevocationRecord revocation{.cert_id = std::string(cert_id), .revoked_at = now, .serials = {}};
  bool known = false;
  for (CertificateRecord& c : certificates) {
    // Matching is exact and case-sensitive; known is set by any match, even one already revoked,
    // which separates kAlreadyRevoked from kUnknown.
    if (c.cert_id != cert_id) continue;
    known = true;
    if (!c.revoked_at.empty()) continue;
    c.revoked_at = now;
    // Only certificates revoked by this call are named, so re-issuing an identifier after a
    // revocation and revoking it again lists just the new serial.
    revocation.serials.push_back(c.serial);
  }
  // Neither early return writes any file or changes memory.
  if (!known) return RevokeOutcome::kUnknown;
  if (revocation.serials.empty()) return RevokeOutcome::kAlreadyRevoked;
  std::vector<RevocationRecord> revocations = revocations_;
  revocations.push_back(std::move(revocation));
  // The revocation list first: should the second write fail, a retry finds
  // the certificates still valid and records them again, so nothing is lost.
  VX_TRY(Save(dir_, revocations));
  VX_TRY(Save(dir_, certificates));
  // Memory is replaced only after both saves succeed; when either fails, both vectors keep their
  // values from before the call.
  revocations_ = std::move(revocations);
  certificates_ = std::move(certificates);
  return RevokeOutcome::kRevoked;
}

}  // namespace vantrix::server
