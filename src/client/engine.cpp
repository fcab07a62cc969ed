/*
 * Holds the engine's non-template helpers: the default status check, building a request with
 * method and URL checks, adding headers before each send, and the pause between attempts.
 */
#include "client/engine.h"

#include <algorithm>
#include <cctype>

#include "util/format.h"

namespace vantrix::client {

bool allowOnly200(int64_t status) {
  return status == 200;
}

namespace detail {
namespace {

// RFC 9110 token characters.
bool isToken(std::string_view text) {
  static constexpr std::string_view kSpecials = "!#$%&'*+-.^_`|~";
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) ||
           kSpecials.find(c) != std::string_view::npos;
  });
}

}  // namespace

Result<Request> newRequest(const std::string& method, const std::string& url,
                           const std::optional<std::string>& body) {
  // The method is checked first, so when both the method and the URL are bad, only the method is
  // reported.
  if (!isToken(method)) return Fail(util::Format("invalid method %q", method));
  auto parsed = ParseUrl(url);
  if (!parsed) return Fail(parsed.error());
  return Request{method, url, {}, body};
}

Result<Response> doHTTP(HTTPClient& client, Request request, const std::string& jwt) {
  request.SetHeader("User-Agent", "vantrix");
  request.SetHeader("Authorization", jwt);
  return client.Do(request);
}

void pauseBeforeRetry() {
  // Reads the pause on every call, so a change to RETRY_PAUSE reaches workers that are already
  // running.
  std::this_thread::sleep_for(RETRY_PAUSE.load());
}

}  // namespace detail
}  // namespace vantrix::client
