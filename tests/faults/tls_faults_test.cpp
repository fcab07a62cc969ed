// The server client's login against TLS servers it must refuse: an
// untrusted CA, a certificate for another name, an expired certificate and
// a server that speaks nothing newer than TLS 1.1. Every attempt fails in
// the handshake, so the login retries until its deadline and no request
// ever reaches the server.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "client/client.h"
#include "client/client_test_support.h"
#include "client/curl_transport.h"
#include "support/test_pki.h"
#include "support/test_server.h"

namespace vantrix::client {
namespace {

using namespace testing;
using test_support::CertFiles;

// A TLS server on 127.0.0.1 that offers TLS 1.0 and 1.1 only. It counts
// the handshakes that completed and the connections that then sent bytes.
class OldTlsServer {
 public:
  ~OldTlsServer() { Stop(); }

  Result<void> Start(const CertFiles& tls) {
    ctx_ = SSL_CTX_new(TLS_server_method());
    if (!ctx_) return Fail("SSL_CTX_new failed");
    SSL_CTX_set_min_proto_version(ctx_, TLS1_VERSION);
    SSL_CTX_set_max_proto_version(ctx_, TLS1_1_VERSION);
    // OpenSSL 3 refuses the old versions' signatures above level 0.
    if (SSL_CTX_set_cipher_list(ctx_, "DEFAULT:@SECLEVEL=0") != 1 ||
        SSL_CTX_use_certificate_chain_file(ctx_, tls.cert.c_str()) != 1 ||
        SSL_CTX_use_PrivateKey_file(ctx_, tls.key.c_str(), SSL_FILETYPE_PEM) != 1)
      return Fail("cannot set up the old TLS server");
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (bind(fd_, reinterpret_cast<sockaddr*>(&address), size) != 0 || listen(fd_, 16) != 0 ||
        getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size) != 0)
      return Fail("cannot listen");
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { serve(); });
    return {};
  }

  void Stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
    SSL_CTX_free(ctx_);
    ctx_ = nullptr;
  }

  std::string Url() const { return "https://127.0.0.1:" + std::to_string(port_); }
  int port() const { return port_; }
  int handshakes() const { return handshakes_; }
  int requests() const { return requests_; }

  // Waits up to 5 s for the server's thread to count n handshakes: a client
  // sees its handshake complete before the server has counted it.
  bool WaitForHandshakes(int n) const {
    for (int i = 0; i < 500 && handshakes_ < n; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return handshakes_ >= n;
  }

 private:
  void serve() {
    while (!stop_) {
      pollfd listening{fd_, POLLIN, 0};
      if (poll(&listening, 1, 50) <= 0) continue;
      int connection = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (connection < 0) continue;
      timeval limit{2, 0};
      setsockopt(connection, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
      SSL* ssl = SSL_new(ctx_);
      SSL_set_fd(ssl, connection);
      if (SSL_accept(ssl) == 1) {
        ++handshakes_;
        char buffer[256];
        if (SSL_read(ssl, buffer, sizeof buffer) > 0) ++requests_;
        SSL_shutdown(ssl);
      }
      ERR_clear_error();
      SSL_free(ssl);
      close(connection);
    }
  }

  SSL_CTX* ctx_ = nullptr;
  int fd_ = -1;
  int port_ = 0;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::atomic<int> handshakes_{0};
  std::atomic<int> requests_{0};
};

// Whether a client limited to TLS 1.1 completes a handshake with port: the
// old server really speaks the old protocol here.
bool OldClientConnects(int port, const std::string& caFile) {
  SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
  SSL_CTX_set_min_proto_version(ctx, TLS1_VERSION);
  SSL_CTX_set_max_proto_version(ctx, TLS1_1_VERSION);
  SSL_CTX_set_cipher_list(ctx, "DEFAULT:@SECLEVEL=0");
  SSL_CTX_load_verify_locations(ctx, caFile.c_str(), nullptr);
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool connected = false;
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
    SSL* ssl = SSL_new(ctx);
    SSL_set_fd(ssl, fd);
    connected = SSL_connect(ssl) == 1 && SSL_version(ssl) <= TLS1_1_VERSION;
    if (connected) SSL_write(ssl, "x", 1);
    SSL_free(ssl);
  }
  ERR_clear_error();
  close(fd);
  SSL_CTX_free(ctx);
  return connected;
}

TEST(TlsFaults, LoginNeverTalksToAServerItMustNotTrust) {
  auto dir = test_support::TempDir::Create();
  ASSERT_TRUE(dir);
  auto pki = test_support::CreateTestPki(dir->path());
  ASSERT_TRUE(pki) << pki.error().message;
  // Set once: workers of earlier cases may still read it.
  setenv("SSL_CERT_FILE", pki->ca.cert.c_str(), 1);
  unsetenv("SSL_CERT_DIR");
  Shortened pause(RETRY_PAUSE, 50ms);
  Shortened exchange(HTTP_EXCHANGE_TIMEOUT, 500ms);
  Shortened deadline(HTTP_OP_TIMEOUT, 1200ms);

  struct Case {
    const char* name;
    CertFiles cert;
    bool accepted;
  } cases[] = {
      {"trusted and valid", pki->server, true},
      {"untrusted CA", pki->untrusted, false},
      {"wrong host name", pki->wrong_name, false},
      {"expired", pki->expired, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestLog log;
    test_support::TestServer server(c.cert);
    ASSERT_TRUE(server.Start());
    server.SetFallback(test_support::CannedResponse(200).WithHeader("Authorization", "tok"));
    ServerKeys keys;
    keys.url = server.Url();
    auto conf = MakeConfig(keys);
    auto client = CalderwynClient::New(*conf);
    EXPECT_EQ(client.has_value(), c.accepted);
    if (c.accepted) continue;
    EXPECT_EQ(client.error().message, "context deadline exceeded");
    EXPECT_GE(log.Count("error", "Failed to make HTTP request to login to " + server.Url()), 2u);
    EXPECT_TRUE(server.Requests().empty());
  }

  SCOPED_TRACE("TLS 1.1 at most");
  OldTlsServer old;
  ASSERT_TRUE(old.Start(pki->server));
  if (!OldClientConnects(old.port(), pki->ca.cert))
    GTEST_SKIP() << "this OpenSSL cannot speak TLS 1.0 or 1.1 at all, so nothing can accept it";
  ASSERT_TRUE(old.WaitForHandshakes(1));
  TestLog log;
  ServerKeys keys;
  keys.url = old.Url();
  auto conf = MakeConfig(keys);
  auto client = CalderwynClient::New(*conf);
  ASSERT_FALSE(client);
  EXPECT_EQ(client.error().message, "context deadline exceeded");
  EXPECT_GE(log.Count("error", "Failed to make HTTP request to login to " + old.Url()), 2u);
  EXPECT_EQ(old.handshakes(), 1);  // the control's alone
  EXPECT_EQ(old.requests(), 1);
}

}  // namespace
}  // namespace vantrix::client
