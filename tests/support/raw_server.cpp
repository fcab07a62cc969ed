// Every wait (for bytes, for a pause to pass) polls a wake pipe beside its
// socket. Stop() writes one byte into that pipe and never reads it, so the
// pipe stays readable and every thread, now and later, sees the stop at
// once. Writes use MSG_NOSIGNAL: a client that hangs up must not kill the
// test process with SIGPIPE.

#include "support/raw_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>

#include "util/sys_error.h"

namespace vantrix::test_support {

// State shared by the acceptor thread, the connection threads and the public methods. mu guards
// connections, accepted, requests, queue and fallback, and changed wakes WaitForRequests.
// listen_fd, wake and port are set in Start before the acceptor thread exists.
struct RawServer::Impl {
  int listen_fd = -1;
  // wake[0] is polled by every wait. wake[1] receives the single stop byte.
  int wake[2] = {-1, -1};
  int port = -1;
  std::thread acceptor;

  mutable std::mutex mu;
  mutable std::condition_variable changed;
  std::vector<std::thread> connections;
  // Counts accepted connections and also hands out the next connection id, so ids run 0, 1, 2 in
  // the order connections were accepted.
  size_t accepted = 0;
  std::vector<RawRequest> requests;
  std::deque<RawReply> queue;
  // The default fallback uses kAnswer, so the connection stays open after it is sent.
  RawReply fallback{"HTTP/1.1 500 Internal Server Error\r\nContent-Length: 0\r\n\r\n"};

  void Accept();
  void Serve(int fd, size_t id);
  std::optional<std::string> ReadRequest(int fd, std::string& buffer);
  bool Reply(int fd, const RawReply& reply);
  // Waits until `fd` (when >= 0) is readable or `timeout_ms` passes (-1:
  // no limit); false once Stop() was called.
  bool WaitReadable(int fd, int timeout_ms);
  RawReply NextReply();
};

namespace {

// Loops until every byte is sent and retries on EINTR. A zero or failing send returns false.
bool SendAll(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

// The value of Content-Length in a request head; 0 when absent.
size_t ContentLength(std::string_view head) {
  // The leading CRLF anchors the match to the start of a header line. The search starts at the
  // first CRLF, so the request line is never tested. strncasecmp ignores case.
  static constexpr std::string_view kName = "\r\ncontent-length:";
  for (size_t pos = head.find("\r\n"); pos != std::string_view::npos;
       pos = head.find("\r\n", pos + 2)) {
    if (strncasecmp(head.data() + pos, kName.data(), kName.size()) != 0) continue;
    // The first matching field wins. strtoull skips the spaces after the colon and stops at the
    // first non-digit, so " 5\r\n" gives 5 and a value with no digits gives 0.
    return std::strtoull(std::string(head.substr(pos + kName.size(), 24)).c_str(), nullptr, 10);
  }
  return 0;
}

bool ExpectsContinue(std::string_view head) {
  // Matched as written, with one space after the colon, ignoring case, at any offset.
  static constexpr std::string_view kField = "\r\nexpect: 100-continue";
  for (size_t i = 0; i + kField.size() <= head.size(); ++i) {
    if (strncasecmp(head.data() + i, kField.data(), kField.size()) == 0) return true;
  }
  return false;
}

}  // namespace

std::string HttpResponse(int status, std::string_view reason, const HeaderList& headers,
                         std::string_view body) {
  // Caller fields come in the given order, followed by Content-Length. For example, 204 with no
  // fields and an empty body gives "HTTP/1.1 204 No Content\r\nContent-Length: 0\r\n\r\n".
  std::string out = "HTTP/1.1 " + std::to_string(status) + " " + std::string(reason) + "\r\n";
  for (const auto& [name, value] : headers) out += name + ": " + value + "\r\n";
  out += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n";
  out += body;
  return out;
}

bool RawServer::Impl::WaitReadable(int fd, int timeout_ms) {
  pollfd fds[2] = {{wake[0], POLLIN, 0}, {fd, POLLIN, 0}};
  while (true) {
    // With fd < 0 only the wake pipe is polled, which turns the call into a sleep of timeout_ms
    // that Stop cuts short.
    int n = poll(fds, fd >= 0 ? 2 : 1, timeout_ms);
    if (n < 0 && errno == EINTR) continue;
    // Returns true when fd is ready or the time-out passes. Returns false on a poll error or once
    // the stop byte is readable.
    return n >= 0 && fds[0].revents == 0;
  }
}

void RawServer::Impl::Accept() {
  // Ends only on stop. A failed accept4 just waits again.
  while (WaitReadable(listen_fd, -1)) {
    int fd = accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    std::lock_guard lock(mu);
    size_t id = accepted++;
    // The thread is added under mu, so the id and the vector stay consistent with each other.
    connections.emplace_back([this, fd, id] { Serve(fd, id); });
  }
}

std::optional<std::string> RawServer::Impl::ReadRequest(int fd, std::string& buffer) {
  // head_end stays npos until the blank line arrives. need is head_end plus Content-Length. buffer
  // outlives each call and carries bytes of any pipelined request that follows.
  size_t head_end = std::string::npos, need = 0;
  bool continued = false;
  while (true) {
    if (head_end == std::string::npos &&
        (head_end = buffer.find("\r\n\r\n")) != std::string::npos) {
      head_end += 4;
      need = head_end + ContentLength(std::string_view(buffer).substr(0, head_end));
    }
    // The completeness check comes before any wait, so a pipelined request already in buffer is
    // served without another recv.
    if (head_end != std::string::npos && buffer.size() >= need) break;
    // 100 Continue goes out at most once per request. If the body is already in buffer, the break
    // above comes first and no 100 is sent.
    if (head_end != std::string::npos && !continued &&
        ExpectsContinue(std::string_view(buffer).substr(0, head_end))) {
      continued = true;
      if (!SendAll(fd, "HTTP/1.1 100 Continue\r\n\r\n")) return std::nullopt;
    }
    if (!WaitReadable(fd, -1)) return std::nullopt;
    char chunk[16384];
    ssize_t n = recv(fd, chunk, sizeof chunk, 0);
    if (n < 0 && errno == EINTR) continue;
    // A close or failure in the middle of a request drops the partial bytes; they are never
    // recorded.
    if (n <= 0) return std::nullopt;
    buffer.append(chunk, static_cast<size_t>(n));
  }
  std::string request = buffer.substr(0, need);
  buffer.erase(0, need);
  return request;
}

RawReply RawServer::Impl::NextReply() {
  std::lock_guard lock(mu);
  // The fallback is returned as a copy, so it can answer any number of requests.
  if (queue.empty()) return fallback;
  RawReply next = std::move(queue.front());
  queue.pop_front();
  return next;
}

// Returns whether the connection may carry another request. false makes Serve close it.
bool RawServer::Impl::Reply(int fd, const RawReply& reply) {
  std::string_view bytes = reply.bytes;
  switch (reply.mode) {
    case RawMode::kAnswer:
      return SendAll(fd, bytes);
    case RawMode::kAnswerAndClose:
      SendAll(fd, bytes);
      return false;
    case RawMode::kNeverAnswer:
      // Sit on the connection until the client gives up or Stop() comes;
      // whatever the client sends meanwhile is ignored.
      while (WaitReadable(fd, -1)) {
        char sink[4096];
        if (recv(fd, sink, sizeof sink, 0) <= 0) break;
      }
      return false;
    case RawMode::kCloseMidBody: {
      size_t head = bytes.find("\r\n\r\n");
      head = head == std::string_view::npos ? 0 : head + 4;
      // Sends the head plus half the body, rounded down. With no blank line, all bytes count as
      // body. For a 10-byte body "0123456789", the head and "01234" are sent.
      SendAll(fd, bytes.substr(0, head + (bytes.size() - head) / 2));
      return false;
    }
    case RawMode::kAnswerSlowly:
      // A chunk of 0 is treated as 1. With chunk 7, pieces of 7 bytes go out with a pause between
      // them and none after the last. min() keeps the final short piece in range.
      for (size_t step = reply.chunk ? reply.chunk : 1; !bytes.empty();) {
        if (!SendAll(fd, bytes.substr(0, step))) return false;
        bytes.remove_prefix(std::min(step, bytes.size()));
        if (!bytes.empty() && !WaitReadable(-1, static_cast<int>(reply.pause.count())))
          return false;
      }
      return true;
  }
  return false;
}

// Each request is recorded and changed is notified before the reply, so WaitForRequests sees it
// even under kNeverAnswer. Every connection thread closes its own socket.
void RawServer::Impl::Serve(int fd, size_t id) {
  std::string buffer;
  while (auto request = ReadRequest(fd, buffer)) {
    {
      std::lock_guard lock(mu);
      // The arrival time is stamped here, after ReadRequest has returned the whole request.
      requests.push_back({std::move(*request), std::chrono::steady_clock::now(), id});
    }
    changed.notify_all();
    if (!Reply(fd, NextReply())) break;
  }
  close(fd);
}

RawServer::RawServer() : impl_(std::make_unique<Impl>()) {}

RawServer::~RawServer() {
  // Stop runs first so that no thread still uses the descriptors closed below.
  Stop();
  for (int fd : {impl_->listen_fd, impl_->wake[0], impl_->wake[1]}) {
    if (fd >= 0) close(fd);
  }
}

Result<void> RawServer::Start() {
  // A second Start fails, including one after Stop, because listen_fd stays set.
  if (impl_->listen_fd >= 0) return Fail("raw server: already started");
  if (pipe2(impl_->wake, O_CLOEXEC) != 0) return Fail("pipe: " + util::ErrnoText(errno));
  impl_->listen_fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (impl_->listen_fd < 0) return Fail("socket: " + util::ErrnoText(errno));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  // sin_port stays 0 from the zeroed addr, so the kernel picks a free port and getsockname writes
  // it back into addr.
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  auto* sa = reinterpret_cast<sockaddr*>(&addr);
  if (bind(impl_->listen_fd, sa, sizeof addr) != 0 || listen(impl_->listen_fd, 64) != 0 ||
      getsockname(impl_->listen_fd, sa, &len) != 0)
    return Fail("raw server: listen on 127.0.0.1: " + util::ErrnoText(errno));
  impl_->port = ntohs(addr.sin_port);
  // The raw Impl pointer stays valid because the destructor joins this thread through Stop before
  // impl_ goes away.
  impl_->acceptor = std::thread([impl = impl_.get()] { impl->Accept(); });
  return {};
}

void RawServer::Stop() {
  // Returns at once before Start and after an earlier Stop, since a joined thread is no longer
  // joinable.
  if (!impl_->acceptor.joinable()) return;
  char byte = 0;
  (void)!write(impl_->wake[1], &byte, 1);
  impl_->acceptor.join();
  // The acceptor has ended, so the list of connections no longer grows.
  for (auto& t : impl_->connections) t.join();
  impl_->connections.clear();
}

int RawServer::port() const {
  return impl_->port;
}

std::string RawServer::Url(std::string_view target) const {
  return "http://127.0.0.1:" + std::to_string(impl_->port) + std::string(target);
}

void RawServer::Enqueue(RawReply reply) {
  std::lock_guard lock(impl_->mu);
  impl_->queue.push_back(std::move(reply));
}

void RawServer::SetFallback(RawReply reply) {
  std::lock_guard lock(impl_->mu);
  impl_->fallback = std::move(reply);
}

// Returns a copy taken under mu, so callers can read it while connection threads keep appending.
std::vector<RawRequest> RawServer::Requests() const {
  std::lock_guard lock(impl_->mu);
  return impl_->requests;
}

bool RawServer::WaitForRequests(size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(impl_->mu);
  // The predicate is checked under mu before any wait. If count is already reached, the call
  // returns true at once.
  return impl_->changed.wait_for(lock, timeout, [&] { return impl_->requests.size() >= count; });
}

size_t RawServer::ConnectionCount() const {
  std::lock_guard lock(impl_->mu);
  return impl_->accepted;
}

}  // namespace vantrix::test_support
