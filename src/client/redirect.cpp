#include "client/redirect.h"

#include <algorithm>
#include <cctype>

#include "util/format.h"

namespace vantrix::client {
namespace {

std::string lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

std::string hostOf(const Url& url) {
  return url.authority ? lower(url.authority->host) : "";
}

std::string portOf(const Url& url) {
  if (url.authority && url.authority->port && !url.authority->port->empty())
    return *url.authority->port;
  std::string scheme = lower(url.scheme);
  return scheme == "https" ? "443" : scheme == "http" ? "80" : "";
}

// Credentials may follow a redirect to the same host and port, or to a
// subdomain of the previous host on the same port; never to an IP literal's
// "subdomain".
bool mayCarryCredentials(const Url& from, const Url& to) {
  if (portOf(from) != portOf(to)) return false;
  std::string a = hostOf(from), b = hostOf(to);
  if (a == b) return true;
  if (b.find(':') != std::string::npos || b.find('[') != std::string::npos) return false;
  return b.size() > a.size() + 1 && b.ends_with(a) && b[b.size() - a.size() - 1] == '.';
}

// The previous URL as a Referer: without userinfo and fragment.
std::string refererFor(Url url) {
  if (url.authority) url.authority->userinfo.reset();
  url.fragment.reset();
  return url.String();
}

}  // namespace

Result<std::optional<Request>> NextRedirect(const Request& first, const Request& previous,
                                            const Response& response) {
  Request next;
  switch (response.status) {
    case 301:  // Moved Permanently
    case 302:  // Found
    case 303:  // See Other
      next.method = previous.method == "GET" || previous.method == "HEAD" ? previous.method : "GET";
      break;
    case 307:  // Temporary Redirect
    case 308:  // Permanent Redirect
      next.method = previous.method;
      next.body = previous.body;
      break;
    default:
      return std::nullopt;
  }
  std::string location = response.Header("Location");
  if (location.empty()) return std::nullopt;

  auto from = ParseUrl(previous.url);
  if (!from) return Fail(from.error());
  auto reference = ParseUrl(location);
  if (!reference)
    return Fail(
        util::Format("failed to parse Location header %q: %v", location, reference.error()));
  Url to = Resolve(*from, *reference);
  to.fragment.reset();
  next.url = to.String();

  // A token that an earlier step of the chain dropped stays dropped: a host
  // that received none must not get it back by sending us to its subdomain.
  const bool credentials =
      mayCarryCredentials(*from, to) &&
      std::any_of(previous.headers.begin(), previous.headers.end(),
                  [](const auto& h) { return SameHeaderName(h.first, "Authorization"); });
  for (const auto& [name, value] : first.headers) {
    if (SameHeaderName(name, "Referer")) continue;
    if (SameHeaderName(name, "Authorization") && !credentials) continue;
    next.headers.emplace_back(name, value);
  }
  if (!(lower(from->scheme) == "https" && lower(to.scheme) == "http"))
    next.headers.emplace_back("Referer", refererFor(*from));
  return next;
}

}  // namespace vantrix::client
