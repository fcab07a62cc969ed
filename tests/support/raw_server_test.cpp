/*
 * Tests RawServer in two ways. Exchange writes hand-built bytes over a plain socket to check that
 * requests are recorded byte for byte and that pipelined requests are handled. Fetch drives each
 * RawMode with libcurl as a real client. The fixture gives every test a freshly started server,
 * and each test enqueues its replies before sending the requests that take them.
 */
#include "support/raw_server.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "support/curl_fetch.h"

namespace vantrix::test_support {
namespace {

class RawServerTest : public ::testing::Test {
 protected:
  // ASSERT inside SetUp ends the test at once when Start fails, so no test body runs against a
  // server that is not listening.
  void SetUp() override { ASSERT_TRUE(server.Start()); }
  RawServer server;
};

// Sends `bytes` over one connection and reads until the server closes it.
std::string Exchange(int port, const std::string& bytes) {
  // The socket has no time-out and is read until the server closes it, so the last reply the
  // server sends must close the connection. Otherwise this call blocks.
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::string reply;
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
      send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size())) {
    char buf[4096];
    for (ssize_t n; (n = recv(fd, buf, sizeof buf, 0)) > 0;)
      reply.append(buf, static_cast<size_t>(n));
  }
  close(fd);
  return reply;
}

TEST_F(RawServerTest, RecordsPipelinedRequestsByteForByte) {
  // An empty Authorization field is exactly what the HTTP library server
  // loses, and what this server must keep.
  const std::string first =
      "POST /ca/host HTTP/1.1\r\nHost: x\r\nAuthorization: \r\ncontent-length: 5\r\n\r\nhello";
  const std::string second = "DELETE /ca/host?certId=a%26b HTTP/1.1\r\nHost: x\r\n\r\n";
  const std::string ok = HttpResponse(200, "OK", {{"X-A", "1"}}, "fine");
  server.Enqueue({ok});
  // kAnswerAndClose on the last reply is what lets Exchange's read loop reach end of file.
  server.Enqueue({HttpResponse(204, "No Content", {}, ""), RawMode::kAnswerAndClose});
  EXPECT_EQ(Exchange(server.port(), first + second),
            ok + "HTTP/1.1 204 No Content\r\nContent-Length: 0\r\n\r\n");
  auto requests = server.Requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].bytes, first);
  EXPECT_EQ(requests[1].bytes, second);
  // Both requests came over the one connection, so they share id 0 and the server accepted exactly
  // once.
  EXPECT_EQ(requests[0].connection, requests[1].connection);
  EXPECT_EQ(server.ConnectionCount(), 1u);
}

TEST_F(RawServerTest, ServesRealClientsInEveryMode) {
  const std::string answer = HttpResponse(200, "OK", {}, "0123456789");
  struct {
    const char* name;
    RawReply reply;
    CURLcode code;
    std::string body;
  } cases[] = {
      {"answer", {answer}, CURLE_OK, "0123456789"},
      {"slowly",
       {answer, RawMode::kAnswerSlowly, std::chrono::milliseconds(2), 7},
       CURLE_OK,
       "0123456789"},
      {"close mid-body", {answer, RawMode::kCloseMidBody}, CURLE_PARTIAL_FILE, "01234"},
      {"never", {answer, RawMode::kNeverAnswer}, CURLE_OPERATION_TIMEDOUT, ""},
  };
  // seen is the running total of recorded requests across cases. The "never" case is counted too,
  // because Serve records a request before it replies.
  size_t seen = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server.Enqueue(c.reply);
    FetchOptions options;
    options.method = "POST";
    options.body = "payload";
    // The header "Authorization;" makes libcurl send an empty field. The Expect header sends the
    // server down its 100-continue path before the 7-byte body.
    options.headers = {"Expect: 100-continue", "Authorization;"};
    // The 300 ms limit is what ends the "never" case as CURLE_OPERATION_TIMEDOUT.
    options.timeout_ms = 300;
    auto got = Fetch(server.Url("/x"), options);
    EXPECT_EQ(got.code, c.code) << got.error;
    EXPECT_EQ(got.body, c.body);
    // ++seen is the total number of requests expected so far. The test waits for it rather than
    // reading at once.
    ASSERT_TRUE(server.WaitForRequests(++seen, std::chrono::seconds(5)));
    const std::string bytes = server.Requests().back().bytes;
    EXPECT_NE(bytes.find("\r\nAuthorization:\r\n"), std::string::npos) << bytes;
    // The body must follow the blank line directly, so granting 100 Continue adds nothing to the
    // recorded bytes.
    EXPECT_TRUE(bytes.ends_with("\r\n\r\npayload")) << bytes;
  }
}

}  // namespace
}  // namespace vantrix::test_support
