/*
 * Unit tests of NextRedirect that build requests and responses in memory, with no network. Helpers
 * build a redirect with a lowercase location header, a first request carrying Content-Type,
 * Authorization and X-Trace, and lookups that match header names exactly. The cases cover which
 * statuses end a chain, how method, body and URL change, when Authorization is forwarded, that the
 * first request supplies the headers, the Referer rule, and a Location that does not parse.
 */
#include "client/redirect.h"

#include <gtest/gtest.h>

namespace vantrix::client {
namespace {

Response Redirect(int status, std::string location) {
  Response response;
  response.status = status;
  // The header is stored in lowercase, so the tests also check that Response::Header matches names
  // without case. An empty location leaves the header out entirely.
  if (!location.empty()) response.headers.emplace_back("location", std::move(location));
  return response;
}

Request First(std::string method, std::string url, std::optional<std::string> body = std::nullopt) {
  return Request{std::move(method),
                 std::move(url),
                 {{"Content-Type", "application/json"}, {"Authorization", "tok"}, {"X-Trace", "7"}},
                 std::move(body)};
}

// Count and Value compare names exactly, unlike SameHeaderName, so they also check that each
// header keeps the spelling it had in the first request.
size_t Count(const Headers& headers, std::string_view name) {
  return std::count_if(headers.begin(), headers.end(),
                       [&](const auto& h) { return h.first == name; });
}

std::string Value(const Headers& headers, std::string_view name) {
  for (const auto& [key, value] : headers)
    if (key == name) return value;
  return "<none>";
}

TEST(NextRedirectTest, StatusesThatEndTheChain) {
  Request first = First("POST", "http://h/a", "{}");
  // 300, 304, 305 and 306 are 3xx codes that are not followed. Each must return success holding
  // nullopt, not an error.
  for (int status : {200, 204, 300, 304, 305, 306, 400, 500}) {
    SCOPED_TRACE(status);
    auto next = NextRedirect(first, first, Redirect(status, "/b"));
    ASSERT_TRUE(next);
    EXPECT_FALSE(*next);
  }
  for (int status : {301, 302, 303, 307, 308}) {
    SCOPED_TRACE(status);
    auto next = NextRedirect(first, first, Redirect(status, ""));
    ASSERT_TRUE(next);
    EXPECT_FALSE(*next) << "no Location";
  }
}

TEST(NextRedirectTest, MethodBodyAndTarget) {
  struct Case {
    int status;
    const char* method;
    std::optional<std::string> body;
    const char* location;
    const char* wantMethod;
    std::optional<std::string> wantBody;
    const char* wantUrl;
  } cases[] = {
      {301, "POST", "{}", "/b", "GET", std::nullopt, "http://h/b"},
      {302, "DELETE", std::nullopt, "b?x=1", "GET", std::nullopt, "http://h/dir/b?x=1"},
      {303, "PUT", "{}", "../c#frag", "GET", std::nullopt, "http://h/c"},
      {302, "HEAD", std::nullopt, "/b", "HEAD", std::nullopt, "http://h/b"},
      {301, "GET", std::nullopt, "//other:8080/x", "GET", std::nullopt, "http://other:8080/x"},
      {307, "POST", "{\"a\":1}", "https://h/b", "POST", "{\"a\":1}", "https://h/b"},
      {308, "DELETE", std::nullopt, "/b", "DELETE", std::nullopt, "http://h/b"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.status) + " " + c.method + " " + c.location);
    Request first = First(c.method, "http://h/dir/a", c.body);
    auto next = NextRedirect(first, first, Redirect(c.status, c.location));
    ASSERT_TRUE(next) << next.error().message;
    ASSERT_TRUE(*next);
    const Request& r = **next;
    EXPECT_EQ(r.method, c.wantMethod);
    EXPECT_EQ(r.body, c.wantBody);
    EXPECT_EQ(r.url, c.wantUrl);
    // Headers other than Authorization are copied for every status, and Content-Type stays even
    // when 301 or 303 drops the body.
    EXPECT_EQ(Value(r.headers, "X-Trace"), "7");
    EXPECT_EQ(Value(r.headers, "Content-Type"), "application/json");
  }
}

TEST(NextRedirectTest, CredentialsFollowOnlyToTheSameHostAndPortOrASubdomain) {
  // Ports are compared with the defaults filled in, so http with no port matches :80 and https
  // matches :443. Hosts are compared in lowercase. A subdomain must end with a dot plus the old
  // host, which rejects badexample.com and example.com.evil.
  struct Case {
    const char* from;
    const char* to;
    bool carries;
  } cases[] = {
      {"http://example.com/a", "http://example.com/b", true},
      {"http://example.com/a", "http://EXAMPLE.com:80/b", true},
      {"https://example.com/a", "https://example.com:443/b", true},
      {"http://example.com/a", "http://api.example.com/b", true},
      {"http://example.com:8080/a", "http://api.example.com:8080/b", true},
      {"http://example.com/a", "http://example.com:8080/b", false},
      {"http://example.com/a", "https://example.com/b", false},  // port 80 to 443
      {"http://api.example.com/a", "http://example.com/b", false},
      {"http://example.com/a", "http://badexample.com/b", false},
      {"http://example.com/a", "http://example.com.evil/b", false},
      {"http://127.0.0.1:1/a", "http://localhost:1/b", false},
      {"http://[::1]:1/a", "http://[::2]:1/b", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.from) + " -> " + c.to);
    Request first = First("POST", c.from, "{}");
    auto next = NextRedirect(first, first, Redirect(307, c.to));
    ASSERT_TRUE(next) << next.error().message;
    ASSERT_TRUE(*next);
    EXPECT_EQ(Count((*next)->headers, "Authorization"), c.carries ? 1u : 0u);
    if (c.carries) {
      EXPECT_EQ(Value((*next)->headers, "Authorization"), "tok");
    }
  }
}

// The headers come from the chain's first request; a token dropped on the
// way is not restored by a later step to a subdomain.
TEST(NextRedirectTest, LaterStepsStartFromTheFirstRequest) {
  Request first = First("POST", "http://example.com/a", "{}");
  Request previous = first;
  previous.url = "http://api.example.com/b";
  previous.headers = {{"X-Added", "later"}, {"Authorization", "tok"}};
  // v1.api.example.com is a subdomain of the previous host, and previous still holds a token, so
  // Authorization is copied from first. X-Added exists only in previous and is not carried over.
  auto next = NextRedirect(first, previous, Redirect(307, "http://v1.api.example.com/c"));
  ASSERT_TRUE(next && *next);
  EXPECT_EQ(Value((*next)->headers, "X-Trace"), "7");
  EXPECT_EQ(Count((*next)->headers, "X-Added"), 0u);
  EXPECT_EQ(Count((*next)->headers, "Authorization"), 1u);
  EXPECT_EQ(Value((*next)->headers, "Referer"), "http://api.example.com/b");

  Request left = previous;
  left.url = "http://evil.test/b";
  // Because previous has no Authorization, even a subdomain of evil.test gets none, although the
  // host and port rule alone would allow it.
  left.headers = {{"X-Trace", "7"}};  // the step to evil.test dropped the token
  auto back = NextRedirect(first, left, Redirect(307, "http://api.evil.test/c"));
  ASSERT_TRUE(back && *back);
  EXPECT_EQ(Count((*back)->headers, "Authorization"), 0u);
}

TEST(NextRedirectTest, RefererNamesThePreviousUrlUnlessTlsIsLeft) {
  struct Case {
    const char* from;
    const char* to;
    const char* wantReferer;
  } cases[] = {
      {"http://h/a?q=1#f", "/b", "http://h/a?q=1"}, {"http://user:pw@h/a", "/b", "http://h/a"},
      {"http://h/a", "https://h/b", "http://h/a"},  {"https://h/a", "https://h/b", "https://h/a"},
      {"https://h/a", "http://h/b", "<none>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.from) + " -> " + c.to);
    Request first = First("GET", c.from);
    // A stale Referer in first is always skipped. So at most one Referer appears: the new one, or
    // none on a step from https to http.
    first.headers.emplace_back("Referer", "http://stale/");
    auto next = NextRedirect(first, first, Redirect(302, c.to));
    ASSERT_TRUE(next && *next);
    EXPECT_EQ(Value((*next)->headers, "Referer"), c.wantReferer);
    EXPECT_LE(Count((*next)->headers, "Referer"), 1u);
  }
}

TEST(NextRedirectTest, LocationThatDoesNotParseFails) {
  Request first = First("GET", "http://h/a");
  // The unclosed bracket makes ParseUrl fail, and the error message must quote the Location text.
  auto next = NextRedirect(first, first, Redirect(302, "http://[bad"));
  ASSERT_FALSE(next);
  EXPECT_NE(next.error().message.find("http://[bad"), std::string::npos);
}

}  // namespace
}  // namespace vantrix::client
