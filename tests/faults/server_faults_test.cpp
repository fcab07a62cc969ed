// The server client in-process, with short deadlines, against loopback
// servers that fail in every way a network peer can: refused connections,
// failing statuses, bodies cut short, silence, trickles, bodies that do not
// decode, redirect loops and huge bodies. Each call ends as the retry rules
// say (retried until the deadline, or failed at once) and never runs far
// past its deadline.

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>

#include "client/client.h"
#include "client/client_test_support.h"
#include "client/curl_transport.h"
#include "support/raw_server.h"

namespace vantrix::client {
namespace {

using namespace testing;
using test_support::HttpResponse;
using test_support::RawMode;
using test_support::RawReply;
using test_support::RawServer;
using Clock = std::chrono::steady_clock;

// Phase picks where the fault applies: with kLogin every request gets the fault reply, with
// kSigning one login is answered with a token first and only later requests get it.
enum class Phase { kLogin, kSigning };
// The expected end of each row: kRetriedUntilDeadline wants "context deadline exceeded" no earlier
// than the deadline, after at least two logged failures; kFailedAtOnce wants some other error
// after exactly one signing request; kSucceeded wants the parsed certificate.
enum class End { kRetriedUntilDeadline, kFailedAtOnce, kSucceeded };

struct Fault {
  const char* name;
  Phase phase;
  RawReply reply;  // every answer in the faulty phase
  End end;
  // The defaults fit three 400 ms exchanges into one 1200 ms deadline; the rows that must succeed
  // on slow or huge bodies raise both limits.
  Millis exchange = 400ms;
  Millis deadline = 1200ms;
};

// A port on 127.0.0.1 where nothing listens.
int ClosedPort() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  // Port 0 lets the kernel pick a free loopback port, which getsockname reads back; the socket is
  // closed without ever listening, so a connect there is refused.
  bind(fd, reinterpret_cast<sockaddr*>(&address), size);
  getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
  close(fd);
  return ntohs(address.sin_port);
}

// The "i" and "r" CA fields are what the kSucceeded check compares IntermediateCertificate
// against.
std::string Signed(std::string_view certificate) {
  return "{\"signedCert\":\"" + std::string(certificate) +
         "\",\"intermediateCaCert\":\"i\",\"rootCaCert\":\"r\"}";
}

RawReply Answer(int status, std::string_view reason, std::string_view body,
                const test_support::HeaderList& headers = {}) {
  return {HttpResponse(status, reason, headers, body)};
}

// For the slow rows, pause and chunk set the trickle: the body of over 4000 bytes, sent 100 bytes
// per 50 ms, takes about 2 s, past the 400 ms exchange limit, while the short "slow" body at 40
// bytes per 20 ms finishes inside its 10 s limit.
RawReply With(RawReply reply, RawMode mode, Millis pause = 0ms, size_t chunk = 1) {
  reply.mode = mode;
  reply.pause = pause;
  reply.chunk = chunk;
  return reply;
}

size_t SigningRequests(const RawServer& server) {
  size_t n = 0;
  // Only raw request lines for the signing path count, so login requests never do.
  for (const auto& r : server.Requests()) n += r.bytes.starts_with("POST /ca/host ");
  return n;
}

TEST(ServerFaults, EachFaultEndsAsTheRetryRulesSay) {
  // 50u << 20 is 52,428,800 bytes; the success check also uses this size to recognise the 50 MB
  // row.
  const std::string huge(50u << 20, 'x');
  const Fault faults[] = {
      {"login: connection refused", Phase::kLogin, {}, End::kRetriedUntilDeadline},
      {"login: 503", Phase::kLogin, Answer(503, "Service Unavailable", "down"),
       End::kRetriedUntilDeadline},
      {"login: accepts, never answers", Phase::kLogin, With({}, RawMode::kNeverAnswer),
       End::kRetriedUntilDeadline},
      {"login: 307 loop", Phase::kLogin,
       Answer(307, "Temporary Redirect", "", {{"Location", "/auth/login"}}),
       End::kRetriedUntilDeadline},
      {"signing: 500 with a body", Phase::kSigning, Answer(500, "Internal Server Error", "broken"),
       End::kRetriedUntilDeadline},
      {"signing: 503 cut mid-body", Phase::kSigning,
       With(Answer(503, "Service Unavailable", std::string(400, 'b')), RawMode::kCloseMidBody),
       End::kRetriedUntilDeadline},
      {"signing: accepts, never answers", Phase::kSigning, With({}, RawMode::kNeverAnswer),
       End::kRetriedUntilDeadline},
      {"signing: 307 loop", Phase::kSigning,
       Answer(307, "Temporary Redirect", "", {{"Location", "/ca/host"}}),
       End::kRetriedUntilDeadline},
      {"signing: 200 cut mid-body", Phase::kSigning,
       With(Answer(200, "OK", Signed(std::string(400, 'c'))), RawMode::kCloseMidBody),
       End::kFailedAtOnce},
      {"signing: 200 body slower than the exchange limit", Phase::kSigning,
       With(Answer(200, "OK", Signed(std::string(4000, 's'))), RawMode::kAnswerSlowly, 50ms, 100),
       End::kFailedAtOnce},
      {"signing: 200 malformed JSON", Phase::kSigning, Answer(200, "OK", "{not json"),
       End::kFailedAtOnce},
      {"signing: 200 truncated JSON", Phase::kSigning, Answer(200, "OK", "{\"signedCert\":\"abc"),
       End::kFailedAtOnce},
      {"signing: 200 gzip that is not gzip", Phase::kSigning,
       Answer(200, "OK", Signed("c"), {{"Content-Encoding", "gzip"}}), End::kFailedAtOnce},
      {"signing: 200 slow but within the limit", Phase::kSigning,
       With(Answer(200, "OK", Signed("slow")), RawMode::kAnswerSlowly, 20ms, 40), End::kSucceeded,
       10s, 20s},
      {"signing: 200 with a 50 MB body", Phase::kSigning, Answer(200, "OK", Signed(huge)),
       End::kSucceeded, 60s, 90s},
  };

  // A 50 ms retry pause lets several attempts fit into each short deadline.
  Shortened pause(RETRY_PAUSE, 50ms);
  for (const Fault& f : faults) {
    SCOPED_TRACE(f.name);
    TestLog log;
    Shortened exchange(HTTP_EXCHANGE_TIMEOUT, f.exchange);
    Shortened deadline(HTTP_OP_TIMEOUT, f.deadline);
    // A fresh server per row keeps recorded requests and queued replies from carrying over.
    RawServer server;
    ASSERT_TRUE(server.Start());
    ServerKeys keys;
    // The refused-connection row points at the closed port instead, so this server gets no
    // request.
    keys.url = f.name == std::string("login: connection refused")
                   ? "http://127.0.0.1:" + std::to_string(ClosedPort())
                   : server.Url();
    // The queued 200 with an Authorization header lets login succeed; every later request falls
    // through to the fault reply.
    if (f.phase == Phase::kSigning)
      server.Enqueue({HttpResponse(200, "OK", {{"Authorization", "tok"}}, "")});
    server.SetFallback(f.reply);
    auto conf = MakeConfig(keys);

    const auto started = Clock::now();
    // It starts as an error, so a login row whose client is unexpectedly built still fails the
    // checks below.
    Result<api::CertificateSigningResponse> outcome = Fail("not run");
    auto client = CalderwynClient::New(*conf);
    if (f.phase == Phase::kLogin) {
      if (!client) outcome = Fail(client.error());
    } else {
      ASSERT_TRUE(client) << client.error().message;
      outcome = (*client)->SignCertificateSigningRequest(Context::Background(), {"csr"});
    }
    // The time includes building the client, and so the login done for signing rows.
    const auto took = Clock::now() - started;
    const size_t signing = SigningRequests(server);
    // Login failures are matched by the shorter prefix, since their messages differ from the
    // signing one.
    const std::string failures =
        f.phase == Phase::kLogin ? "Failed to " : "Failed to perform HTTP operation";

    // E.g. with the 1200 ms deadline, the row must end before 6.2 s.
    EXPECT_LT(took, f.deadline + 5s);
    switch (f.end) {
      case End::kRetriedUntilDeadline:
        ASSERT_FALSE(outcome);
        EXPECT_EQ(outcome.error().message, "context deadline exceeded");
        EXPECT_GE(took, f.deadline);
        // Two or more logged failures show the call retried instead of giving up; exactly one
        // timed-out message shows the deadline ended it once.
        EXPECT_GE(log.Count("error", failures), 2u);
        EXPECT_EQ(log.Count("error", f.phase == Phase::kLogin ? "HTTP operation to login timed out!"
                                                              : "HTTP operation timed out!"),
                  1u);
        break;
      case End::kFailedAtOnce:
        ASSERT_FALSE(outcome);
        EXPECT_NE(outcome.error().message, "context deadline exceeded");
        EXPECT_FALSE(outcome.error().message.empty());
        // Exactly one signing request shows nothing is retried after a 2xx answer that cannot be
        // used.
        EXPECT_EQ(signing, 1u);
        break;
      case End::kSucceeded:
        ASSERT_TRUE(outcome) << outcome.error().message;
        EXPECT_EQ(outcome->IntermediateCertificate, "i");
        // One check serves both success rows: the 50 MB row matches by size, the slow row by its
        // content.
        EXPECT_EQ(outcome->Certificate.size() == huge.size() || outcome->Certificate == "slow",
                  true);
        EXPECT_EQ(signing, 1u);
        break;
    }
    // Workers of a call that timed out see the stop signal and end before
    // the server goes away.
    server.Stop();
  }
}

}  // namespace
}  // namespace vantrix::client
