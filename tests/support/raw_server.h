#pragma once
// A plain-HTTP server on 127.0.0.1 that works on bytes: it records each
// request exactly as sent and answers with scripted bytes, including answers
// no real server would give (none at all, a body cut short, a slow trickle).

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "support/test_server.h"
#include "util/error.h"

namespace vantrix::test_support {

enum class RawMode {
  kAnswer,          // write the bytes; the connection stays open for more requests
  kAnswerAndClose,  // write the bytes, then close the connection
  kNeverAnswer,     // write nothing; hold the connection until the client or Stop() closes it
  kCloseMidBody,    // write the head and the first half of the body, then close
  kAnswerSlowly,    // write the bytes `chunk` at a time, `pause` between pieces
};

// One scripted answer.
struct RawReply {
  std::string bytes;  // the whole response: status line, header fields, blank line, body
  RawMode mode = RawMode::kAnswer;
  std::chrono::milliseconds pause{0};  // kAnswerSlowly only
  size_t chunk = 1;                    // kAnswerSlowly only
};

// One request: its bytes from the request line to the end of its body.
struct RawRequest {
  std::string bytes;
  std::chrono::steady_clock::time_point arrival;  // when the last byte was read
  size_t connection = 0;                          // 0 for the first accepted, then 1, 2, ...
};

// "HTTP/1.1 <status> <reason>", the fields, a Content-Length of `body`, a
// blank line and `body`.
std::string HttpResponse(int status, std::string_view reason, const HeaderList& headers,
                         std::string_view body);

// Listens on 127.0.0.1 at a free port; serves each connection on a thread
// of its own. A request ends after the blank line that ends its head plus
// Content-Length bytes of body (chunked bodies are not understood); an
// "Expect: 100-continue" is granted before the body is read. Replies come
// from the queue in order, then from the fallback (an empty 500).
class RawServer {
 public:
  RawServer();
  ~RawServer();  // Stop()
  RawServer(const RawServer&) = delete;
  RawServer& operator=(const RawServer&) = delete;

  // Binds and listens; connections are accepted once this returns.
  Result<void> Start();
  // Closes every connection, ends pauses and waits for the threads.
  void Stop();

  int port() const;
  // "http://127.0.0.1:<port><target>".
  std::string Url(std::string_view target = "") const;

  // Adds the reply to the next request.
  void Enqueue(RawReply reply);
  // The reply once the queue is empty.
  void SetFallback(RawReply reply);

  // Copies of the requests read so far, in order of arrival.
  std::vector<RawRequest> Requests() const;
  // Waits until at least `count` requests were read; false on time-out.
  bool WaitForRequests(size_t count, std::chrono::milliseconds timeout) const;
  // Connections accepted so far.
  size_t ConnectionCount() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace vantrix::test_support
