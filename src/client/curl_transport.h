#pragma once
// The default transport: libcurl, HTTP/1.1 only, TLS 1.2 or newer verified
// against the system's roots (or SSL_CERT_FILE / SSL_CERT_DIR when set), no
// proxy, gzip, an in-memory cookie store, connections kept for reuse, and
// redirects followed by vantrix's own rules. Safe for use from several
// threads at once.

#include <atomic>
#include <chrono>
#include <memory>

#include "client/http_client.h"

namespace vantrix::client {

// Limit of one exchange: connecting, every redirect and the whole body.
extern std::atomic<std::chrono::milliseconds> HTTP_EXCHANGE_TIMEOUT;

// Builds the default transport. Call on the main thread before any worker
// thread exists (it loads and initialises libcurl once per process); fails
// when libcurl cannot be loaded.
Result<std::shared_ptr<HTTPClient>> NewCurlTransport();

}  // namespace vantrix::client
