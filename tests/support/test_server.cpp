// Built on cpp-httplib. Things about that library that shape this file:
// - stop() does nothing until the listener runs, and the listener then never
//   ends; Start() therefore waits for is_running() before it returns.
// - It adds REMOTE_ADDR, REMOTE_PORT, LOCAL_ADDR and LOCAL_PORT to the
//   request headers; they are dropped from the record.
// - It gzips a string body on its own when the client accepts gzip and the
//   content type looks like text. Bodies therefore go out through a content
//   provider with a fixed length, which it sends untouched, so the client
//   gets exactly the scripted bytes.
// Delays wait on a condition variable, so Stop() never waits them out.

#include "support/test_server.h"

#include <httplib.h>
#include <strings.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

#include "support/gzip.h"

namespace vantrix::test_support {

using Clock = std::chrono::steady_clock;

// State shared between the test thread and the server's handler threads. mu guards stopping,
// requests, handler, the queues and fallback; changed is notified on each recorded request and on
// Stop, waking both WaitForRequests and delayed responses. tls, server, listener and port are set
// only by the constructor and Start.
struct TestServer::Impl {
  std::optional<CertFiles> tls;
  std::unique_ptr<httplib::Server> server;
  std::thread listener;
  int port = -1;

  mutable std::mutex mu;
  mutable std::condition_variable changed;
  bool stopping = false;
  std::vector<RecordedRequest> requests;
  Handler handler;
  std::map<std::string, std::deque<CannedResponse>> by_path;
  std::deque<CannedResponse> shared;
  // Sent when no handler is set and both the path queue and the shared queue are empty; it is
  // copied, never used up.
  CannedResponse fallback{500, "test server: no response scripted\n"};

  void Serve(const httplib::Request& req, httplib::Response& res);
  CannedResponse Answer(const RecordedRequest& request);
  void Wait(std::chrono::milliseconds delay);
};

namespace {

// These names come from cpp-httplib itself, not from the client.
bool IsLibraryHeader(const std::string& name) {
  return name == "REMOTE_ADDR" || name == "REMOTE_PORT" || name == "LOCAL_ADDR" ||
         name == "LOCAL_PORT";
}

// Header names compare case-insensitively, so "content-type" matches "Content-Type".
bool SameName(std::string_view a, std::string_view b) {
  return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

RecordedRequest Record(const httplib::Request& req) {
  RecordedRequest r;
  r.arrival = Clock::now();
  r.method = req.method;
  r.target = req.target;
  // The query is cut off: "/a?x=1" gives the path "/a", while target keeps the full string.
  r.path = req.target.substr(0, req.target.find('?'));
  for (const auto& [name, value] : req.headers) {
    if (!IsLibraryHeader(name)) r.headers.emplace_back(name, value);
  }
  r.body = req.body;
  return r;
}

// Content-Type is held back and passed to the content provider; any scripted Content-Length is
// dropped, because the provider's length sets it.
void Write(const CannedResponse& canned, httplib::Response& res) {
  res.status = canned.status;
  std::optional<std::string> content_type;
  for (const auto& [name, value] : canned.headers) {
    if (SameName(name, "Content-Type")) {
      content_type = value;
    } else if (!SameName(name, "Content-Length")) {
      res.headers.emplace(name, value);
    }
  }
  // The shared_ptr keeps the body alive for the provider lambda after Write returns.
  auto body = std::make_shared<std::string>(canned.body);
  // Compressing before the length is taken makes the sent length that of the gzip bytes.
  if (canned.encoding == BodyEncoding::kGzip) {
    *body = GzipCompress(*body);
    res.headers.emplace("Content-Encoding", "gzip");
  }
  // An empty body gets no provider; a scripted Content-Type is then sent as a plain header.
  if (body->empty()) {
    if (content_type) res.headers.emplace("Content-Type", *content_type);
    return;
  }
  res.set_content_provider(body->size(), content_type.value_or("text/plain"),
                           [body](size_t offset, size_t length, httplib::DataSink& sink) {
                             return sink.write(body->data() + offset, length);
                           });
}

}  // namespace

// Returns the first matching header; HeaderCount counts repeats such as several Set-Cookie lines.
std::optional<std::string> RecordedRequest::HeaderValue(std::string_view name) const {
  for (const auto& [n, v] : headers) {
    if (SameName(n, name)) return v;
  }
  return std::nullopt;
}

size_t RecordedRequest::HeaderCount(std::string_view name) const {
  size_t count = 0;
  for (const auto& h : headers) count += SameName(h.first, name) ? 1 : 0;
  return count;
}

CannedResponse CannedResponse::Redirect(int status, std::string location) {
  CannedResponse r;
  r.status = status;
  r.headers.emplace_back("Location", std::move(location));
  return r;
}

CannedResponse& CannedResponse::WithHeader(std::string name, std::string value) {
  headers.emplace_back(std::move(name), std::move(value));
  return *this;
}

CannedResponse& CannedResponse::WithCookie(std::string cookie) {
  return WithHeader("Set-Cookie", std::move(cookie));
}

// The request is recorded and waiters are woken before any delay, so WaitForRequests sees it while
// its response is still held back.
void TestServer::Impl::Serve(const httplib::Request& req, httplib::Response& res) {
  RecordedRequest request = Record(req);
  {
    std::lock_guard lock(mu);
    requests.push_back(request);
  }
  changed.notify_all();
  CannedResponse canned = Answer(request);
  Wait(canned.delay);
  Write(canned, res);
}

// A handler, when set, takes the place of both queues.
CannedResponse TestServer::Impl::Answer(const RecordedRequest& request) {
  Handler h;
  {
    std::lock_guard lock(mu);
    // The handler is copied under the lock and called outside it, so a handler may call TestServer
    // methods that take mu.
    h = handler;
    if (!h) {
      // operator[] adds an empty queue for a path not seen before.
      auto& queue = by_path[request.path];
      // A non-empty queue for the path wins; otherwise the shared queue is used.
      std::deque<CannedResponse>& from = !queue.empty() ? queue : shared;
      if (from.empty()) return fallback;
      CannedResponse next = std::move(from.front());
      from.pop_front();
      return next;
    }
  }
  return h(request);
}

// Returns early once stopping is set, so Stop does not wait out a scripted delay.
void TestServer::Impl::Wait(std::chrono::milliseconds delay) {
  if (delay.count() <= 0) return;
  std::unique_lock lock(mu);
  changed.wait_for(lock, delay, [this] { return stopping; });
}

TestServer::TestServer() : impl_(std::make_unique<Impl>()) {}

TestServer::TestServer(CertFiles tls) : TestServer() {
  impl_->tls = std::move(tls);
}

TestServer::~TestServer() {
  Stop();
}

// Start works only once per object; SSLServer::is_valid is false when the certificate or key
// cannot be loaded.
Result<void> TestServer::Start() {
  if (impl_->server) return Fail("test server: already started");
  if (impl_->tls) {
    auto ssl =
        std::make_unique<httplib::SSLServer>(impl_->tls->cert.c_str(), impl_->tls->key.c_str());
    if (!ssl->is_valid()) return Fail("test server: cannot load " + impl_->tls->cert);
    impl_->server = std::move(ssl);
  } else {
    impl_->server = std::make_unique<httplib::Server>();
  }
  httplib::Server& s = *impl_->server;
  // Captures the raw Impl pointer; the destructor calls Stop, which joins the listener, before the
  // Impl is freed.
  auto serve = [impl = impl_.get()](const httplib::Request& req, httplib::Response& res) {
    impl->Serve(req, res);
  };
  // Every method is routed to Serve with ".*", so any path reaches the recorder.
  s.Get(".*", serve).Post(".*", serve).Put(".*", serve).Patch(".*", serve);
  s.Delete(".*", serve).Options(".*", serve);
  impl_->port = s.bind_to_any_port("127.0.0.1");
  if (impl_->port < 0) return Fail("test server: cannot bind to 127.0.0.1");
  // done becomes true when listen_after_bind returns, so the polling below ends even if the server
  // never starts running.
  auto done = std::make_shared<std::atomic<bool>>(false);
  impl_->listener = std::thread([&s, done] {
    s.listen_after_bind();
    *done = true;
  });
  while (!s.is_running() && !*done) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  // Listening ended before it ran, so the finished thread is joined before the failure is
  // returned.
  if (!s.is_running()) {
    impl_->listener.join();
    return Fail("test server: listening failed");
  }
  return {};
}

// stopping is set and broadcast first, so delayed responses finish at once; a second call, or a
// call after a failed Start, returns at the joinable check.
void TestServer::Stop() {
  {
    std::lock_guard lock(impl_->mu);
    impl_->stopping = true;
  }
  impl_->changed.notify_all();
  if (!impl_->listener.joinable()) return;
  // Start returned only once is_running was true, so stop() here reaches a running listener.
  if (impl_->server->is_running()) impl_->server->stop();
  impl_->listener.join();
}

int TestServer::port() const {
  return impl_->port;
}

std::string TestServer::Url(std::string_view target, std::string_view host) const {
  std::string url = impl_->tls ? "https://" : "http://";
  url += host;
  url += ':' + std::to_string(impl_->port);
  url += target;
  return url;
}

void TestServer::SetHandler(Handler handler) {
  std::lock_guard lock(impl_->mu);
  impl_->handler = std::move(handler);
}

void TestServer::Enqueue(CannedResponse response) {
  std::lock_guard lock(impl_->mu);
  impl_->shared.push_back(std::move(response));
}

void TestServer::Enqueue(std::string path, CannedResponse response) {
  std::lock_guard lock(impl_->mu);
  impl_->by_path[std::move(path)].push_back(std::move(response));
}

void TestServer::SetFallback(CannedResponse response) {
  std::lock_guard lock(impl_->mu);
  impl_->fallback = std::move(response);
}

std::vector<RecordedRequest> TestServer::Requests() const {
  std::lock_guard lock(impl_->mu);
  return impl_->requests;
}

// Returns false if fewer than count requests have arrived when the timeout ends; requests recorded
// earlier count at once.
bool TestServer::WaitForRequests(size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(impl_->mu);
  return impl_->changed.wait_for(lock, timeout, [&] { return impl_->requests.size() >= count; });
}

}  // namespace vantrix::test_support
