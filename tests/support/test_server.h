#pragma once
// A scriptable HTTP/HTTPS server on 127.0.0.1 that records every request it
// gets, for tests of the server client and the end-to-end suite.

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/test_pki.h"
#include "util/error.h"

namespace vantrix::test_support {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

// One request as the server received it.
struct RecordedRequest {
  std::string method;
  std::string target;  // the request line's target: path and query as sent
  std::string path;    // target without the query
  // Header fields with names as sent, grouped by name (the HTTP library
  // sorts them). Fields with an empty value are lost on the way: use
  // RawServer to see those.
  HeaderList headers;
  std::string body;
  std::chrono::steady_clock::time_point arrival;  // when the whole request had been read

  // The first value of the header `name` (any case), absent when missing.
  std::optional<std::string> HeaderValue(std::string_view name) const;
  // How many fields named `name` (any case) the request carried.
  size_t HeaderCount(std::string_view name) const;
};

enum class BodyEncoding { kIdentity, kGzip };

// One scripted answer.
struct CannedResponse {
  CannedResponse() = default;
  CannedResponse(int status_code, std::string body_text = "", HeaderList fields = {})
      : status(status_code), headers(std::move(fields)), body(std::move(body_text)) {}

  int status = 200;
  HeaderList headers;  // written as given; Content-Length is always the server's own
  std::string body;    // before encoding
  BodyEncoding encoding = BodyEncoding::kIdentity;  // kGzip also adds Content-Encoding: gzip
  std::chrono::milliseconds delay{0};               // waited before answering

  // A redirect with `status` (301, 302, 303, 307, 308) to `location`.
  static CannedResponse Redirect(int status, std::string location);
  // Adds a header field; returns *this for chaining.
  CannedResponse& WithHeader(std::string name, std::string value);
  // Adds a Set-Cookie field with `cookie` ("name=value; Path=/").
  CannedResponse& WithCookie(std::string cookie);
};

// Listens on 127.0.0.1 at a free port chosen by the system. Each request is
// answered by, in order of preference: the handler, the queue for its path,
// the shared queue, the fallback (500 until set). Safe to script and read
// from any thread while it runs.
class TestServer {
 public:
  using Handler = std::function<CannedResponse(const RecordedRequest&)>;

  // Plain HTTP.
  TestServer();
  // HTTPS with the certificate and key in `tls`.
  explicit TestServer(CertFiles tls);
  ~TestServer();  // Stop()
  TestServer(const TestServer&) = delete;
  TestServer& operator=(const TestServer&) = delete;

  // Binds and returns once the server accepts connections.
  Result<void> Start();
  // Ends pending delays (their answers may then be cut short), stops
  // listening, closes idle connections and waits for the server's threads.
  void Stop();

  int port() const;
  // "<scheme>://<host>:<port><target>", e.g. Url("/login").
  std::string Url(std::string_view target = "", std::string_view host = "127.0.0.1") const;

  // Answers every request with `handler` (replacing any earlier one).
  void SetHandler(Handler handler);
  // Adds an answer for the next request to any path.
  void Enqueue(CannedResponse response);
  // Adds an answer for the next request whose path is `path`.
  void Enqueue(std::string path, CannedResponse response);
  // The answer once the queues are empty.
  void SetFallback(CannedResponse response);

  // Copies of the requests received so far, in order of arrival.
  std::vector<RecordedRequest> Requests() const;
  // Waits until at least `count` requests arrived; false on time-out.
  bool WaitForRequests(size_t count, std::chrono::milliseconds timeout) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace vantrix::test_support
