#pragma once
// Which request follows a redirect. After 301, 302 or 303 a request other
// than GET or HEAD becomes a GET without body; after 307 or 308 method and
// body are repeated. The headers of the chain's first request go along,
// Authorization only to the same host and port or a subdomain of the
// previous host, and only while no earlier step dropped it; Referer names
// the previous URL unless the step leaves TLS.

#include <optional>

#include "client/http_client.h"

namespace vantrix::client {

// The next request of the chain, or nullopt when response ends it (not a
// redirect, or no Location). Fails when Location does not parse.
Result<std::optional<Request>> NextRedirect(const Request& first, const Request& previous,
                                            const Response& response);

}  // namespace vantrix::client
