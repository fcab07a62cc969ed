#pragma once
// The HTTP transport the server client talks through. The default one is
// libcurl's (curl_transport.h); tests may hand in their own.

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "client/url.h"
#include "util/error.h"

namespace vantrix::client {

using Headers = std::vector<std::pair<std::string, std::string>>;

// True when two header names are the same (names compare without case).
bool SameHeaderName(std::string_view a, std::string_view b);

struct Request {
  std::string method;
  std::string url;
  Headers headers;
  std::optional<std::string> body;  // absent: a request without body

  // Replaces every header of that name (names compare without case).
  void SetHeader(std::string_view name, std::string value);
};

struct Response {
  int status = 0;
  std::string statusText;  // the status line after the version: "401 Unauthorized"
  Headers headers;
  std::string body;
  // Set when the headers arrived but reading the body failed (a reset, a
  // time-out, a body that is not the gzip it claims); body holds what came.
  std::optional<Error> bodyError;

  // The first value of the header, names compared without case; "" if none.
  std::string Header(std::string_view name) const;
};

class HTTPClient {
 public:
  virtual ~HTTPClient() = default;
  // Sends the request, following redirects; a response of any status.
  virtual Result<Response> Do(const Request& request) = 0;
  // POSTs the form-encoded values to url.
  virtual Result<Response> PostForm(const std::string& url, const FormValues& values) = 0;
};

}  // namespace vantrix::client
