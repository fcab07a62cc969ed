// The retrying engine through the operations and directly: which answers
// end a call, what is retried and what is logged, deadlines and
// cancellation, and workers that outlive their call and their client.

#include "client/engine.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "client/client.h"
#include "client/client_test_support.h"
#include "client/curl_transport.h"
#include "support/raw_server.h"
#include "support/test_server.h"

namespace vantrix::client {
namespace {

using namespace testing;
using test_support::CannedResponse;
using test_support::HttpResponse;
using test_support::RawMode;
using test_support::RawReply;
using test_support::RawServer;
using test_support::RecordedRequest;
using test_support::TestServer;

// The three client calls the tests drive through the engine; PathOf gives each one its server
// path.
enum class Operation { kRegister, kSign, kRevoke };

// Gives the name used in trace labels and in the canned bodies, as "answer-register201".
const char* NameOf(Operation op) {
  switch (op) {
    case Operation::kRegister:
      return "register";
    case Operation::kSign:
      return "sign";
    case Operation::kRevoke:
      return "revoke";
  }
  return "";
}

// Runs the operation and keeps what the tests look at: the status and
// the signing texts, or the error.
struct Outcome {
  // Taken from the record's base.StatusCode, the status the engine accepted.
  int64_t status = 0;
  std::string text;  // the registration's String() or the three signing texts
};

// Turns each operation's record into an Outcome or passes its error on. hostId lets a test tell
// one call's request from another's by its body, as the abandoned-worker test does with "late" and
// "next".
Result<Outcome> Perform(CalderwynClient& client, Operation op,
                        const Context& ctx = Context::Background(), std::string hostId = "h") {
  switch (op) {
    case Operation::kRegister: {
      auto r = client.RegisterHostWithContext(ctx, {std::move(hostId), "p", "10.0.0.1"});
      if (!r) return Fail(r.error());
      return Outcome{r->base.StatusCode, r->String()};
    }
    case Operation::kSign: {
      auto r = client.SignCertificateSigningRequest(ctx, {"csr"});
      if (!r) return Fail(r.error());
      // The three texts are joined by bars, so a missing one shows as an empty field: "later||"
      // when only the signed certificate is set.
      return Outcome{r->base.StatusCode,
                     r->Certificate + "|" + r->IntermediateCertificate + "|" + r->RootCertificate};
    }
    case Operation::kRevoke: {
      auto r = client.RevokeCertificate(ctx, {"cn__u__0"});
      if (!r) return Fail(r.error());
      return Outcome{r->base.StatusCode, ""};
    }
  }
  return Fail("unknown operation");
}

std::string PathOf(Operation op) {
  // Signing and revocation share one path, so a count for either includes requests of the other.
  return op == Operation::kRegister ? "/api/register" : "/ca/host";
}

CannedResponse LoginAccepted() {
  // The token comes back in the Authorization header; ParallelCallsShareOneClient checks that
  // later requests carry "tok".
  return CannedResponse(200).WithHeader("Authorization", "tok");
}

std::unique_ptr<CalderwynClient> MustLogin(config::Config& conf) {
  // Logging in happens inside construction; a failed login gives a null client and a failed
  // expectation rather than an abort.
  auto client = CalderwynClient::New(conf);
  EXPECT_TRUE(client) << client.error().message;
  return client ? std::move(*client) : nullptr;
}

// Counts over every request the server has recorded, so tests take a count before a call and
// compare it after.
size_t CountPath(const TestServer& server, const std::string& path) {
  auto requests = server.Requests();
  return std::count_if(requests.begin(), requests.end(),
                       [&](const RecordedRequest& r) { return r.path == path; });
}

// A logged-in client of a fresh loopback server.
class EngineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server_.Start());
    server_.Enqueue("/auth/login", LoginAccepted());
    ServerKeys keys;
    keys.url = server_.Url();
    conf_ = MakeConfig(keys);
    client_ = MustLogin(*conf_);
    ASSERT_TRUE(client_);
  }

  TestServer server_;
  TestLog log_;
  // Retries here come 20 ms apart instead of the 1 s given in engine.h.
  Shortened pause_{RETRY_PAUSE, 20ms};
  std::unique_ptr<config::Config> conf_;
  std::unique_ptr<CalderwynClient> client_;
};

TEST_F(EngineTest, RefusedAnswersAreLoggedWithTheirBodyAndRetriedOneSecondAfterTheyEnd) {
  // Puts the full 1 s pause back for this test so the spacing between attempts can be measured.
  Shortened realPause(RETRY_PAUSE, 1s);
  CannedResponse busy1(503, "busy-1"), busy2(503, "busy-2");
  // Each refused answer takes 200 ms. A pause that started when the request was sent would leave
  // about 1 s between arrivals; a pause that starts after the answer leaves at least 1.2 s.
  busy1.delay = busy2.delay = 200ms;
  server_.Enqueue("/api/register", busy1);
  server_.Enqueue("/api/register", busy2);
  server_.Enqueue("/api/register", CannedResponse(200, "registered"));

  auto outcome = Perform(*client_, Operation::kRegister);
  ASSERT_TRUE(outcome) << outcome.error().message;
  EXPECT_EQ(outcome->status, 200);
  // The registration record's String() joins status and body, as "Status: 200 Response:
  // registered".
  EXPECT_EQ(outcome->text, "Status: 200 Response: registered");
  std::vector<std::string> lines;
  for (const auto& line : log_.Lines())
    if (line.level == "error" || line.msg == "Succeed HTTP operation") lines.push_back(line.msg);
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "Failed to perform HTTP operation - status: 503 Retrying... busy-1",
                       "Failed to perform HTTP operation - status: 503 Retrying... busy-2",
                       "Succeed HTTP operation"}));
  auto requests = server_.Requests();
  ASSERT_EQ(requests.size(), 4u);  // the login and three attempts
  // Starts at 2 to skip the gap between the login and the first attempt, which has no pause before
  // it.
  for (size_t i = 2; i < requests.size(); ++i)
    EXPECT_GE(requests[i].arrival - requests[i - 1].arrival, 1200ms) << "attempt " << i;
}

TEST_F(EngineTest, OnlyTheAcceptedStatusesEndACall) {
  // Each refused case runs until this 150 ms deadline, time for at least two attempts 20 ms apart.
  Shortened deadline(HTTP_OP_TIMEOUT, 150ms);
  struct Case {
    Operation op;
    int status;
    bool accepted;
  } cases[] = {
      {Operation::kRegister, 201, false}, {Operation::kRegister, 204, false},
      {Operation::kSign, 201, false},     {Operation::kSign, 204, false},
      {Operation::kRevoke, 404, false},   {Operation::kRevoke, 202, false},
      {Operation::kRevoke, 204, true},    {Operation::kRevoke, 200, true},
      {Operation::kRegister, 200, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(NameOf(c.op)) + " " + std::to_string(c.status));
    // Made per case so the counts below cover only this case.
    TestLog log;
    // A 204 has no body; one sent anyway would be read as the next answer.
    std::string body =
        c.status == 204 ? "" : "answer-" + std::string(NameOf(c.op)) + std::to_string(c.status);
    // Every request gets this case's status and body until the next case sets its own handler.
    server_.SetHandler(
        [status = c.status, body](const RecordedRequest&) { return CannedResponse(status, body); });
    // Taken before the call because requests from earlier cases stay recorded.
    size_t before = CountPath(server_, PathOf(c.op));

    auto outcome = Perform(*client_, c.op);
    // An accepted status ends the call after exactly one request to its path.
    if (c.accepted) {
      ASSERT_TRUE(outcome) << outcome.error().message;
      EXPECT_EQ(outcome->status, c.status);
      EXPECT_EQ(CountPath(server_, PathOf(c.op)), before + 1);
      continue;
    }
    // A refused status is retried until the deadline, so the error is the context's, with one
    // timeout line and at least two refusal lines that carry the body.
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error().message, "context deadline exceeded");
    EXPECT_EQ(log.Count("error", "HTTP operation timed out!"), 1u);
    EXPECT_GE(log.Count("error",
                        util::Format("Failed to perform HTTP operation - status: %d Retrying... %s",
                                     c.status, body)),
              2u);
    EXPECT_GE(CountPath(server_, PathOf(c.op)), before + 2);
    // Waits for the detached worker to see the stop, so it sends nothing during the next case.
    ASSERT_TRUE(log.WaitFor("debug", "Interrupted while making HTTP request"));
  }
}

// The login is answered, then later connections get no reply, so each attempt ends at the 150 ms
// exchange limit and is retried until the 600 ms deadline.
TEST(EngineSilentServerTest, ServerThatNeverAnswersEndsAtTheDeadline) {
  Shortened pause(RETRY_PAUSE, 20ms);
  TestLog log;
  RawServer server;
  ASSERT_TRUE(server.Start());
  server.Enqueue({HttpResponse(200, "OK", {{"Authorization", "tok"}}, "")});
  server.SetFallback({"", RawMode::kNeverAnswer});
  ServerKeys keys;
  keys.url = server.Url();
  auto conf = MakeConfig(keys);
  auto client = MustLogin(*conf);
  ASSERT_TRUE(client);

  // Set after the login, so it bounds only the signing attempts.
  Shortened exchange(HTTP_EXCHANGE_TIMEOUT, 150ms);
  Shortened deadline(HTTP_OP_TIMEOUT, 600ms);
  auto outcome = Perform(*client, Operation::kSign);
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error().message, "context deadline exceeded");
  EXPECT_EQ(log.Count("error", "HTTP operation timed out!"), 1u);
  // Each attempt fails in the transport, not on its status, so it takes the transport-failure log
  // line.
  EXPECT_GE(log.Count("error", "Failed to perform HTTP operation, retrying... Reason: "), 2u);
  // The login plus at least two signing attempts.
  EXPECT_GE(server.Requests().size(), 3u);
  EXPECT_TRUE(log.WaitFor("debug", "Interrupted while making HTTP request"));
}

TEST_F(EngineTest, ContextThatHasEndedReturnsAtOnce) {
  CannedResponse slowAccept(200, "late");
  slowAccept.delay = 300ms;  // a record cannot arrive before the caller waits
  server_.SetHandler([slowAccept](const RecordedRequest&) { return slowAccept; });
  // Cancelled before use, so a call given it should return without waiting.
  Context cancelled = Context::Background();
  cancelled.Cancel();
  struct Case {
    const char* name;
    Context ctx;
    const char* wantError;
  } cases[] = {
      {"cancelled", cancelled, "context canceled"},
      {"deadline passed", Context::Background().WithTimeout(0ms), "context deadline exceeded"},
      {"parent's parent cancelled", cancelled.WithTimeout(1h).WithTimeout(1h), "context canceled"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestLog log;
    size_t before = server_.Requests().size();
    // The worker is started before the caller waits, so one request may still go out.
    auto outcome = Perform(*client_, Operation::kRegister, c.ctx);
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error().message, c.wantError);
    EXPECT_EQ(log.Count("error", "HTTP operation timed out!"), 1u);
    // The worker stops at once or after one attempt whose record is dropped.
    auto ended = [&] {
      return log.Count("debug", "Interrupted while making HTTP request") +
             log.Count("info", "Succeed HTTP operation");
    };
    // Polls for up to about 3 s for the detached worker's single closing line.
    for (int i = 0; i < 300 && ended() == 0; ++i) std::this_thread::sleep_for(10ms);
    EXPECT_EQ(ended(), 1u);
    // At most one attempt goes out, because the worker checks the stop flag before each one.
    EXPECT_LE(server_.Requests().size(), before + 1);
  }
}

// A request that newRequest rejects ends the call at once. The record is built once from the error
// alone, and nothing is sent.
TEST(EngineRequestTest, RequestThatCannotBeBuiltIsNotRetried) {
  TestServer server;
  ASSERT_TRUE(server.Start());
  // Answers anything with 200, so only the final check shows whether a request went out.
  server.SetFallback(CannedResponse(200));
  struct Case {
    std::string method;
    std::string url;
    std::string wantError;
  } cases[] = {
      {"BAD METHOD", server.Url("/x"), "invalid method \"BAD METHOD\""},
      {"", server.Url("/x"), "invalid method \"\""},
      {"POST", "http://[x/", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method + " " + c.url);
    TestLog log;
    std::atomic<int> constructed{0};
    using Record = api::HostRegistrationResponse;
    // Built directly rather than through the client, so the method and URL can be anything.
    http_request_specification<Record> plan{Context::Background(),
                                            c.method,
                                            c.url,
                                            std::string("{}"),
                                            [&](const Response* response, const Error* error) {
                                              ++constructed;
                                              EXPECT_EQ(response, nullptr);
                                              Record record;
                                              // Copies the error into base.error, which
                                              // retryableHTTPRequest returns as the call's
                                              // failure.
                                              if (error) record.base.error = *error;
                                              return record;
                                            },
                                            allowOnly200,
                                            NewCurlTransport().value(),
                                            "tok"};
    auto result = retryableHTTPRequest(std::move(plan));
    ASSERT_FALSE(result);
    // The URL parser's message is not pinned; the log check below ties it to the result.
    if (!c.wantError.empty()) {
      EXPECT_EQ(result.error().message, c.wantError);
    }
    EXPECT_EQ(constructed.load(), 1);
    // Exactly one error line and no retry line.
    EXPECT_EQ(log.Messages("error"),
              std::vector<std::string>{"Failed to create new HTTP request. Abort! Reason: " +
                                       result.error().message});
  }
  EXPECT_TRUE(server.Requests().empty());
}

// An accepted status ends the call even when its body then fails; a retry
// would have met the fallback's good answer and succeeded.
TEST(EngineBodyTest, AcceptedAnswerWhoseBodyFailsIsNotRetried) {
  Shortened pause(RETRY_PAUSE, 20ms);
  // Every later request gets this answer, so a retry would succeed; a request count of two shows
  // none happened.
  const std::string good = HttpResponse(200, "OK", {}, R"({"signedCert":"c"})");
  struct Case {
    const char* name;
    Operation op;
    RawReply reply;
    bool succeeds;
  } cases[] = {
      {"register, cut mid-body",
       Operation::kRegister,
       {HttpResponse(200, "OK", {}, "0123456789"), RawMode::kCloseMidBody},
       false},
      {"sign, cut mid-body",
       Operation::kSign,
       {HttpResponse(200, "OK", {}, R"({"signedCert":"0123456789"})"), RawMode::kCloseMidBody},
       false},
      {"register, gzip that is not",
       Operation::kRegister,
       {HttpResponse(200, "OK", {{"Content-Encoding", "gzip"}}, "plain text")},
       false},
      {"sign, malformed JSON",
       Operation::kSign,
       {HttpResponse(200, "OK", {}, R"({"signedCert":)")},
       false},
      {"sign, empty body", Operation::kSign, {HttpResponse(200, "OK", {}, "")}, false},
      {"sign, array", Operation::kSign, {HttpResponse(200, "OK", {}, "[]")}, false},
      {"sign, number as a text",
       Operation::kSign,
       {HttpResponse(200, "OK", {}, R"({"rootCaCert":1})")},
       false},
      // Revocation does not read the body, so a broken one does not matter.
      {"revoke, cut mid-body",
       Operation::kRevoke,
       {HttpResponse(200, "OK", {}, "0123456789"), RawMode::kCloseMidBody},
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestLog log;
    RawServer server;
    ASSERT_TRUE(server.Start());
    // The raw server replies in order: the login, then the case's reply, then the good fallback.
    server.Enqueue({HttpResponse(200, "OK", {{"Authorization", "tok"}}, "")});
    server.Enqueue(c.reply);
    server.SetFallback({good});
    ServerKeys keys;
    keys.url = server.Url();
    auto conf = MakeConfig(keys);
    auto client = MustLogin(*conf);
    ASSERT_TRUE(client);

    auto outcome = Perform(*client, c.op);
    // Only revocation succeeds, since it does not read the body.
    EXPECT_EQ(outcome.has_value(), c.succeeds);
    if (!outcome) {
      EXPECT_FALSE(outcome.error().message.empty());
      // The failure comes from the body or its decoding, not from the deadline.
      EXPECT_NE(outcome.error().message, "context deadline exceeded");
    }
    EXPECT_EQ(server.Requests().size(), 2u);
    EXPECT_EQ(log.Count("info", "Succeed HTTP operation"), 1u);
    // No failure line: the status was accepted and the worker did not loop.
    EXPECT_EQ(log.Count("error", "Failed to perform HTTP operation"), 0u);
  }
}

// Signing bodies decoded into three fields. null leaves all of them empty, names match in any
// letter case, unknown fields are ignored, and a later duplicate under another case replaces the
// first, giving "later||".
TEST_F(EngineTest, SigningAnswerFillsTheRecord) {
  struct Case {
    const char* body;
    const char* want;
  } cases[] = {
      {"null", "||"},
      {" {\"signedCert\":\"c\",\"intermediateCaCert\":\"i\",\"rootCaCert\":\"r\"}\n", "c|i|r"},
      {R"({"SignedCert":"c","INTERMEDIATECACERT":"i","rootcacert":"r","extra":[1,{"a":2}]})",
       "c|i|r"},
      {R"({"signedCert":"first","SIGNEDCERT":"later","rootCaCert":null})", "later||"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    server_.Enqueue("/ca/host", CannedResponse(200, c.body));
    auto outcome = Perform(*client_, Operation::kSign);
    ASSERT_TRUE(outcome) << outcome.error().message;
    EXPECT_EQ(outcome->status, 200);
    EXPECT_EQ(outcome->text, c.want);
  }
}

// A call that times out while its worker waits for the server; the client
// and its configuration are then destroyed and new calls are made while
// the old worker finishes. Its late outcome must go nowhere.
TEST(AbandonedWorkerTest, WorkerOutlivesItsCallAndItsClient) {
  // Runs once with a late refusal, which the abandoned worker would otherwise retry, and once with
  // a late acceptance, whose record must be dropped.
  for (int lateStatus : {503, 200}) {
    SCOPED_TRACE(lateStatus);
    Shortened pause(RETRY_PAUSE, 20ms);
    TestLog log;
    TestServer server;
    ASSERT_TRUE(server.Start());
    CannedResponse late(lateStatus, "held");
    late.delay = 400ms;
    // Only the call whose host ID is "late" is held for 400 ms; every other request gets an
    // immediate 200 "ok".
    server.SetHandler([late](const RecordedRequest& r) {
      if (r.path == "/auth/login") return LoginAccepted();
      return r.body.find("\"late\"") != std::string::npos ? late : CannedResponse(200, "ok");
    });
    ServerKeys keys;
    keys.url = server.Url();
    auto conf = MakeConfig(keys);
    auto client = MustLogin(*conf);
    ASSERT_TRUE(client);
    {
      // 100 ms ends the call while its request is still held.
      Shortened deadline(HTTP_OP_TIMEOUT, 100ms);
      auto outcome = Perform(*client, Operation::kRegister, Context::Background(), "late");
      ASSERT_FALSE(outcome);
      EXPECT_EQ(outcome.error().message, "context deadline exceeded");
    }
    // The client and configuration go while the worker still holds the shared plan and transport.
    client.reset();
    conf.reset();

    conf = MakeConfig(keys);
    client = MustLogin(*conf);
    ASSERT_TRUE(client);
    // The new calls run while the old worker is still waiting on or finishing its held request.
    for (int i = 0; i < 3; ++i) {
      auto outcome = Perform(*client, Operation::kRegister, Context::Background(), "next");
      ASSERT_TRUE(outcome) << outcome.error().message;
      EXPECT_EQ(outcome->text, "Status: 200 Response: ok");
    }
    // After a late 503 the worker finds the call stopped and ends without sending another request.
    if (lateStatus == 503) {
      EXPECT_TRUE(log.WaitFor("debug", "Interrupted while making HTTP request"));
      EXPECT_EQ(
          log.Count("error", "Failed to perform HTTP operation - status: 503 Retrying... held"),
          1u);
    } else {
      // After a late 200 the worker logs success, four lines with the three new calls, but its
      // record goes nowhere.
      for (int i = 0; i < 300 && log.Count("info", "Succeed HTTP operation") < 4; ++i)
        std::this_thread::sleep_for(10ms);
      EXPECT_EQ(log.Count("info", "Succeed HTTP operation"), 4u);
    }
    auto requests = server.Requests();
    // Exactly one held request, so the old worker never retried.
    EXPECT_EQ(std::count_if(requests.begin(), requests.end(),
                            [](const RecordedRequest& r) {
                              return r.body.find("\"late\"") != std::string::npos;
                            }),
              1);
  }
}

// The login has its own worker and log lines; that worker must survive a failed construction and
// the loss of its configuration.
TEST(AbandonedWorkerTest, LoginWorkerOutlivesItsFailedConstruction) {
  Shortened pause(RETRY_PAUSE, 20ms);
  TestLog log;
  std::atomic<int> logins{0};
  TestServer server;
  ASSERT_TRUE(server.Start());
  // The first login is answered at once: the HTTP library server sets up
  // function-local statics on its first request in code the thread
  // sanitizer does not see, and would take their use by a second request
  // running alongside the first for a race.
  server.SetHandler([&](const RecordedRequest& r) {
    // The post-increment picks the second login. The first, from MustLogin, is answered at once;
    // the second is held for 400 ms and then refused; later logins are accepted.
    if (r.path == "/auth/login" && logins++ == 1) {
      CannedResponse refused(401);
      refused.delay = 400ms;
      return refused;
    }
    return r.path == "/auth/login" ? LoginAccepted() : CannedResponse(200);
  });
  ServerKeys keys;
  keys.url = server.Url();
  auto conf = MakeConfig(keys);
  ASSERT_TRUE(MustLogin(*conf));
  {
    Shortened deadline(HTTP_OP_TIMEOUT, 100ms);
    auto client = CalderwynClient::New(*conf);
    ASSERT_FALSE(client);
    EXPECT_EQ(client.error().message, "context deadline exceeded");
    EXPECT_EQ(log.Count("error", "HTTP operation to login timed out!"), 1u);
  }
  // The configuration goes away while the login worker still waits for its held refusal.
  conf.reset();

  conf = MakeConfig(keys);
  auto client = MustLogin(*conf);
  ASSERT_TRUE(client);
  EXPECT_TRUE(Perform(*client, Operation::kRevoke));
  // The old login worker sees the stop after its refusal and logs that it was interrupted.
  EXPECT_TRUE(log.WaitFor("debug", "Interrupted while trying to login"));
  // Its one refusal is logged once and not retried.
  EXPECT_EQ(log.Count("error", "Failed to login to "), 1u);
}

// The transport's handle pool, cookie store and connection reuse under
// calls from several threads at once.
TEST_F(EngineTest, ParallelCallsShareOneClient) {
  // Each answer sets a cookie and takes 10 ms, so the four threads overlap in the handle pool and
  // the cookie share.
  server_.SetHandler([](const RecordedRequest&) {
    CannedResponse ok(200, "ok");
    ok.delay = 10ms;
    return ok.WithCookie("seen=1; Path=/");
  });
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  // Four threads each make three calls, alternating revocation and registration.
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 3; ++i)
        if (!Perform(*client_, i % 2 ? Operation::kRegister : Operation::kRevoke)) ++failures;
    });
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(failures.load(), 0);
  auto requests = server_.Requests();
  // Twelve calls plus the login; any retry would raise the count.
  ASSERT_EQ(requests.size(), 13u);
  // From index 1, every call carries the login's token.
  for (size_t i = 1; i < requests.size(); ++i)
    EXPECT_EQ(requests[i].HeaderValue("Authorization"), "tok");
}

}  // namespace
}  // namespace vantrix::client
