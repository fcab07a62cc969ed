// Every endpoint but login wants the Authorization header to be exactly a
// token that this process handed out; tokens live in memory only, so a
// restart logs everyone out (vantrix logs in afresh on each run anyway).
// Records and signing share one lock: a serial is checked for reuse and
// recorded under the same lock, so it can never be handed out twice.
// Request bodies and headers are never logged: they carry passwords and
// tokens. Values that come from clients are logged quoted, so they cannot
// forge log lines.

#include "server/local_server.h"

#include <httplib.h>
#include <openssl/ssl.h>
#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <atomic>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_set>

#include "server/files.h"
#include "server/records.h"
#include "server/request_log.h"
#include "server/secrets.h"
#include "util/quote.h"

namespace vantrix::server {
namespace {

constexpr size_t kMaxTokens = 1024;
constexpr size_t kMaxBody = 1 << 20;

// The tokens handed out by login; the oldest are forgotten past kMaxTokens
// so a client that logs in forever cannot grow the server without bound.
class TokenStore {
 public:
  void Add(const std::string& token) {
    std::lock_guard lock(mutex_);
    order_.push_back(token);
    tokens_.insert(token);
    if (order_.size() > kMaxTokens) {
      tokens_.erase(order_.front());
      order_.pop_front();
    }
  }
  bool Contains(const std::string& token) const {
    std::lock_guard lock(mutex_);
    return tokens_.count(token) != 0;
  }

 private:
  mutable std::mutex mutex_;
  std::deque<std::string> order_;
  std::unordered_set<std::string> tokens_;
};

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string FormDecode(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '+') {
      out += ' ';
    } else if (text[i] == '%' && i + 2 < text.size() && HexDigit(text[i + 1]) >= 0 &&
               HexDigit(text[i + 2]) >= 0) {
      out += static_cast<char>(HexDigit(text[i + 1]) * 16 + HexDigit(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

// The first value of `key` in an application/x-www-form-urlencoded body.
std::optional<std::string> FormValue(std::string_view body, std::string_view key) {
  while (!body.empty()) {
    size_t amp = body.find('&');
    std::string_view pair = body.substr(0, amp);
    body = amp == std::string_view::npos ? std::string_view() : body.substr(amp + 1);
    size_t eq = pair.find('=');
    if (FormDecode(pair.substr(0, eq)) != key) continue;
    return eq == std::string_view::npos ? std::string() : FormDecode(pair.substr(eq + 1));
  }
  return std::nullopt;
}

void Reply(httplib::Response& res, int status, const std::string& json) {
  res.status = status;
  res.set_content(json + "\n", "application/json");
}

std::string JsonObject(std::initializer_list<std::pair<const char*, std::string_view>> members) {
  rapidjson::StringBuffer buffer;
  rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
  writer.StartObject();
  for (const auto& [key, value] : members) {
    writer.Key(key);
    writer.String(value.data(), static_cast<rapidjson::SizeType>(value.size()));
  }
  writer.EndObject();
  return std::string(buffer.GetString(), buffer.GetSize());
}

void ReplyError(httplib::Response& res, int status, std::string_view message) {
  Reply(res, status, JsonObject({{"error", message}}));
}

// The string members `keys` of a JSON object body, in order.
Result<std::vector<std::string>> JsonStrings(const std::string& body,
                                             std::initializer_list<const char*> keys) {
  rapidjson::Document doc;
  doc.Parse(body.data(), body.size());
  if (doc.HasParseError() || !doc.IsObject()) return Fail("the body is not a JSON object");
  std::vector<std::string> values;
  for (const char* key : keys) {
    auto member = doc.FindMember(key);
    if (member == doc.MemberEnd() || !member->value.IsString())
      return Fail(std::string("\"") + key + "\" is missing or not a string");
    values.emplace_back(member->value.GetString(), member->value.GetStringLength());
  }
  return values;
}

}  // namespace

struct LocalServer::Impl {
  Settings settings;
  Password password;
  std::optional<CertificateAuthority> ca;
  std::unique_ptr<RequestLog> log;
  std::unique_ptr<httplib::SSLServer> http;
  int port = 0;
  TokenStore tokens;
  std::atomic<bool> serving{false};
  std::atomic<bool> stop_requested{false};
  std::mutex records_mutex;
  std::optional<Records> records;

  bool Authorized(const httplib::Request& req, httplib::Response& res) const;
  void Login(const httplib::Request& req, httplib::Response& res);
  void RegisterHost(const httplib::Request& req, httplib::Response& res);
  void Sign(const httplib::Request& req, httplib::Response& res);
  void Revoke(const httplib::Request& req, httplib::Response& res);
  void Routes();
};

bool LocalServer::Impl::Authorized(const httplib::Request& req, httplib::Response& res) const {
  if (req.get_header_value_count("Authorization") == 1 &&
      tokens.Contains(req.get_header_value("Authorization")))
    return true;
  ReplyError(res, 401, "a valid login token is required in the Authorization header");
  return false;
}

void LocalServer::Impl::Login(const httplib::Request& req, httplib::Response& res) {
  auto email = FormValue(req.body, "email");
  auto password_given = FormValue(req.body, "password");
  if (!email || !password_given) return ReplyError(res, 400, "form fields email and password");
  // Both compared every time, so the answer's timing tells nothing of which failed.
  bool user_ok = ConstantTimeEquals(*email, settings.username);
  bool password_ok = ConstantTimeEquals(*password_given, password.text);
  if (!user_ok || !password_ok) return ReplyError(res, 401, "wrong user name or password");
  auto token = RandomHex(32);
  if (!token) return ReplyError(res, 500, token.error().message);
  tokens.Add(*token);
  res.set_header("Authorization", *token);
  Reply(res, 200, JsonObject({{"status", "logged in"}}));
}

void LocalServer::Impl::RegisterHost(const httplib::Request& req, httplib::Response& res) {
  if (!Authorized(req, res)) return;
  auto fields = JsonStrings(req.body, {"host-id", "password", "private-ip"});
  if (!fields) return ReplyError(res, 400, fields.error().message);
  auto hash = HashPassword((*fields)[1]);
  if (!hash) return ReplyError(res, 500, hash.error().message);
  std::string now = UtcNow();
  HostRecord host{.host_id = (*fields)[0],
                  .private_ip = (*fields)[2],
                  .password_hash = std::move(*hash),
                  .registered_at = now,
                  .updated_at = now};
  std::lock_guard lock(records_mutex);
  if (auto saved = records->RegisterHost(std::move(host)); !saved)
    return ReplyError(res, 500, saved.error().message);
  log->Write("registered host " + util::Quote((*fields)[0]) + " private-ip " +
             util::Quote((*fields)[2]));
  Reply(res, 200, JsonObject({{"status", "registered"}, {"host-id", (*fields)[0]}}));
}

void LocalServer::Impl::Sign(const httplib::Request& req, httplib::Response& res) {
  if (!Authorized(req, res)) return;
  auto fields = JsonStrings(req.body, {"csr"});
  if (!fields) return ReplyError(res, 400, fields.error().message);
  auto request = ParseSigningRequest((*fields)[0]);
  if (!request) return ReplyError(res, 400, request.error().message);

  std::lock_guard lock(records_mutex);
  Result<std::string> serial = NewSerial();
  while (serial && records->SerialUsed(*serial)) serial = NewSerial();
  if (!serial) return ReplyError(res, 500, serial.error().message);
  auto issued = ca->Issue(request->get(), *serial, settings.cert_days);
  if (!issued) return ReplyError(res, 500, issued.error().message);
  CertificateRecord record{.serial = issued->serial,
                           .cert_id = issued->cert_id,
                           .subject = issued->subject,
                           .not_before = issued->not_before,
                           .not_after = issued->not_after,
                           .issued_at = UtcNow(),
                           .revoked_at = ""};
  // Recorded before it is handed out: a certificate the records do not
  // know could never be revoked.
  if (auto saved = records->AddCertificate(std::move(record)); !saved)
    return ReplyError(res, 500, saved.error().message);
  log->Write("issued serial " + issued->serial + " certId " + util::Quote(issued->cert_id) +
             " subject " + util::Quote(issued->subject));
  Reply(res, 200,
        JsonObject({{"signedCert", issued->pem},
                    {"intermediateCaCert", ca->intermediate_pem()},
                    {"rootCaCert", ca->root_pem()}}));
}

void LocalServer::Impl::Revoke(const httplib::Request& req, httplib::Response& res) {
  if (!Authorized(req, res)) return;
  if (req.get_param_value_count("certId") != 1)
    return ReplyError(res, 400, "exactly one certId in the query");
  std::string cert_id = req.get_param_value("certId");
  std::lock_guard lock(records_mutex);
  auto outcome = records->Revoke(cert_id, UtcNow());
  if (!outcome) return ReplyError(res, 500, outcome.error().message);
  switch (*outcome) {
    case RevokeOutcome::kUnknown:
      return ReplyError(res, 404, "no certificate was issued as " + cert_id);
    case RevokeOutcome::kRevoked:
      log->Write("revoked certId " + util::Quote(cert_id));
      break;
    case RevokeOutcome::kAlreadyRevoked:
      break;
  }
  res.status = 204;
}

void LocalServer::Impl::Routes() {
  using Handler = void (Impl::*)(const httplib::Request&, httplib::Response&);
  auto bind = [this](Handler handler) {
    return [this, handler](const httplib::Request& req, httplib::Response& res) {
      (this->*handler)(req, res);
    };
  };
  http->Post(settings.path_login, bind(&Impl::Login));
  http->Post(settings.path_register, bind(&Impl::RegisterHost));
  http->Post(settings.path_ca, bind(&Impl::Sign));
  http->Delete(settings.path_ca, bind(&Impl::Revoke));
  http->set_payload_max_length(kMaxBody);
  http->set_exception_handler([](const httplib::Request&, httplib::Response& res,
                                 std::exception_ptr) { ReplyError(res, 500, "internal error"); });
  http->set_logger([this](const httplib::Request& req, const httplib::Response& res) {
    log->Write(req.remote_addr + " " + req.method + " " + req.target + " " +
               std::to_string(res.status));
  });
}

LocalServer::LocalServer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
LocalServer::~LocalServer() = default;

int LocalServer::port() const {
  return impl_->port;
}
const CertificateAuthority& LocalServer::ca() const {
  return *impl_->ca;
}
const Password& LocalServer::password() const {
  return impl_->password;
}
// httplib's stop() does nothing before the listener runs, so a stop that
// comes early must wait for it: Serve announces itself before it looks at
// the request, and Stop waits for a listener that was announced.
bool LocalServer::Serve() {
  impl_->serving = true;
  bool ok = impl_->stop_requested || impl_->http->listen_after_bind();
  impl_->serving = false;
  return ok;
}

void LocalServer::Stop() {
  impl_->stop_requested = true;
  while (impl_->serving && !impl_->http->is_running()) std::this_thread::yield();
  impl_->http->stop();
}

Result<std::unique_ptr<LocalServer>> LocalServer::Start(const Settings& settings) {
  auto impl = std::make_unique<Impl>();
  impl->settings = settings;
  VX_TRY(EnsureDirectory(settings.data_dir, 0700));
  auto password = LoadPassword(settings);
  if (!password) return Fail(password.error());
  impl->password = std::move(*password);
  auto ca = CertificateAuthority::Open(JoinPath(settings.data_dir, "ca"));
  if (!ca) return Fail(ca.error());
  impl->ca = std::move(*ca);
  auto records = Records::Open(settings.data_dir);
  if (!records) return Fail(records.error());
  impl->records = std::move(*records);
  auto log = RequestLog::Open(settings.log_file);
  if (!log) return Fail(log.error());
  impl->log = std::move(*log);

  const CaPaths& paths = impl->ca->paths();
  std::string tls_error;
  impl->http = std::make_unique<httplib::SSLServer>([&](SSL_CTX& ctx) {
    if (SSL_CTX_set_min_proto_version(&ctx, TLS1_2_VERSION) == 1 &&
        SSL_CTX_use_certificate_chain_file(&ctx, paths.tls_chain.c_str()) == 1 &&
        SSL_CTX_use_PrivateKey_file(&ctx, paths.tls_key.c_str(), SSL_FILETYPE_PEM) == 1 &&
        SSL_CTX_check_private_key(&ctx) == 1)
      return true;
    tls_error = OpenSslError("TLS set-up").message;
    return false;
  });
  if (!impl->http->is_valid()) return Fail(tls_error.empty() ? "TLS set-up failed" : tls_error);
  impl->Routes();

  impl->port =
      settings.port == 0
          ? impl->http->bind_to_any_port(settings.address)
          : (impl->http->bind_to_port(settings.address, settings.port) ? settings.port : -1);
  if (impl->port <= 0)
    return Fail("cannot listen on " + settings.address + ":" + std::to_string(settings.port));
  if (!settings.port_file.empty())
    VX_TRY(WriteFileAtomically(settings.port_file, std::to_string(impl->port) + "\n", 0644));
  return std::unique_ptr<LocalServer>(new LocalServer(std::move(impl)));
}

}  // namespace vantrix::server
