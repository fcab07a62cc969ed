#pragma once
// CalderwynClient: the logged-in client of the Calderwyn server. Building
// one logs in; each operation then retries its request once a second until
// the server accepts it or the operation's deadline passes.

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "client/api.h"
#include "client/context.h"
#include "client/http_client.h"
#include "client/url.h"
#include "util/error.h"

namespace vantrix::config {
class Config;
}

namespace vantrix::client {

// Deadline of the login and of each operation (600 s).
extern std::atomic<std::chrono::milliseconds> HTTP_OP_TIMEOUT;
// Pause after a failed or refused attempt (1 s).
extern std::atomic<std::chrono::milliseconds> RETRY_PAUSE;

class CalderwynClient {
 public:
  // Logs in with the default transport built from the configuration.
  static Result<std::unique_ptr<CalderwynClient>> New(config::Config& conf);
  // Logs in through the given transport.
  static Result<std::unique_ptr<CalderwynClient>> NewWithHTTPClient(
      config::Config& conf, std::shared_ptr<HTTPClient> netClient);

  // POST of the registration to [server] path-register; accepts 200.
  Result<api::HostRegistrationResponse> RegisterHostWithContext(
      const Context& ctx, const api::HostRegistrationRequest& request);
  // POST of the signing request to [server] path-ca-host; accepts 200.
  Result<api::CertificateSigningResponse> SignCertificateSigningRequest(
      const Context& ctx, const api::CertificateSigningRequest& request);
  // DELETE at [server] path-ca-host with certId added to its query;
  // accepts 200 and 204.
  Result<api::CertificateRevocationResponse> RevokeCertificate(
      const Context& ctx, const api::CertificateRevocationRequest& request);

  const std::string& jwt() const { return jwt_; }

 private:
  CalderwynClient(config::Config& conf, Url host, std::shared_ptr<HTTPClient> netClient)
      : conf_(conf), host_(std::move(host)), netClient_(std::move(netClient)) {}

  Result<void> login();
  // The base URL resolved with the reference held by [server] key.
  Result<Url> endpoint(std::string_view key);

  config::Config& conf_;
  Url host_;
  std::string jwt_;
  std::shared_ptr<HTTPClient> netClient_;
};

}  // namespace vantrix::client
