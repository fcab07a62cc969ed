// Construction and login. The login runs on a worker thread like every
// other call, with its own log lines; its attempts are plain form POSTs
// without the token headers of later requests.

#include "client/client.h"

#include "client/curl_transport.h"
#include "client/engine.h"
#include "config/config.h"
#include "logging/logger.h"

namespace vantrix::client {

// Both durations are atomics so that a test can change them while worker threads are running.
// login reads the deadline once per call, when it builds its context.
std::atomic<std::chrono::milliseconds> HTTP_OP_TIMEOUT{std::chrono::seconds(600)};
std::atomic<std::chrono::milliseconds> RETRY_PAUSE{std::chrono::seconds(1)};

namespace {

// Retries until the server answers 200 or the meeting is stopped. Every other status, including
// 201 and 204, counts as a refusal and is logged with its status line.
void loginAttempts(const std::shared_ptr<HTTPClient>& netClient, const std::string& url,
                   const FormValues& form, detail::Meeting<api::AgentLoginResponse>& meeting) {
  for (;;) {
    if (meeting.stopped()) {
      LOG_DEBUG("Interrupted while trying to login");
      return;
    }
    auto response = netClient->PostForm(url, form);
    if (!response) {
      LOG_ERROR("Failed to make HTTP request to login to %s, retrying... Reason: %v",
                RedactedUrl(url), response.error());
    } else if (response->status == 200) {
      api::AgentLoginResponse login;
      login.base.StatusCode = 200;
      // The token is taken as the Authorization header of the accepted answer. When that header is
      // absent, the token is whatever Header returns for it.
      login.JWT = response->Header("Authorization");
      meeting.deliver(std::move(login));
      return;
    } else {
      LOG_ERROR("Failed to login to %s - Status code: %d Status: %s", RedactedUrl(url),
                response->status, response->statusText);
    }
    // Runs after a transport failure and after a refusal alike. Because of this, the next attempt
    // starts one pause after the previous answer ended, not after it began.
    detail::pauseBeforeRetry();
  }
}

}  // namespace

// If the transport cannot be built, New returns that error before any log line.
Result<std::unique_ptr<CalderwynClient>> CalderwynClient::New(config::Config& conf) {
  auto transport = NewCurlTransport();
  if (!transport) return Fail(transport.error());
  return NewWithHTTPClient(conf, std::move(*transport));
}

Result<std::unique_ptr<CalderwynClient>> CalderwynClient::NewWithHTTPClient(
    config::Config& conf, std::shared_ptr<HTTPClient> netClient) {
  std::string url = conf.Get("server", "url");
  // The URL is logged in its redacted form, so a password in the server URL shows as xxxxx.
  LOG_INFO("Server url %s", RedactedUrl(url));
  auto host = ParseUrl(url);
  if (!host) return Fail(host.error());
  std::unique_ptr<CalderwynClient> client(
      new CalderwynClient(conf, std::move(*host), std::move(netClient)));
  // If login fails, the half-built client is destroyed and login's error is returned.
  VX_TRY(client->login());
  return client;
}

// The key is read again at each call, so a configuration change affects the next request. An
// absolute reference replaces the server URL entirely.
Result<Url> CalderwynClient::endpoint(std::string_view key) {
  auto reference = ParseUrl(conf_.Get("server", key));
  if (!reference) return Fail(reference.error());
  return Resolve(host_, *reference);
}

Result<void> CalderwynClient::login() {
  FormValues form{{"email", {conf_.Get("server", "username")}},
                  {"password", {conf_.Get("server", "password")}}};
  auto loginEndpoint = endpoint("path-login");
  if (!loginEndpoint) return Fail(loginEndpoint.error());
  std::string url = loginEndpoint->String();
  LOG_DEBUG("Login to %s", loginEndpoint->Redacted());

  // The deadline starts before the worker does, so it bounds every attempt together with the
  // pauses between them.
  Context ctx = Context::Background().WithTimeout(HTTP_OP_TIMEOUT.load());
  // The meeting is shared with the detached worker, so it outlives login when the wait times out.
  // The worker then returns at its next stopped() check.
  auto meeting = std::make_shared<detail::Meeting<api::AgentLoginResponse>>();
  std::thread([netClient = netClient_, url, form, meeting] {
    loginAttempts(netClient, url, form, *meeting);
  }).detach();

  auto result = meeting->await(ctx);
  if (!result) {
    LOG_ERROR("HTTP operation to login timed out!");
    // The returned error is the context's own, for example "context deadline exceeded".
    return Fail(*ctx.Err());
  }
  jwt_ = std::move(result->JWT);
  LOG_INFO("Successfully logged in");
  return {};
}

}  // namespace vantrix::client
