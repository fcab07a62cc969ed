#pragma once
// The retrying request engine: one worker thread per call repeats the
// request, 1 s after each failed or refused attempt, until a status is
// accepted; the calling thread waits for the worker's record or the end of
// the call's context, whichever comes first.

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "client/api.h"
#include "client/context.h"
#include "client/http_client.h"

namespace vantrix::client {

// Everything one call needs; shared with its worker, which may outlive the
// call, so it holds no reference to the client.
template <typename Record>
struct http_request_specification {
  Context ctx;
  std::string method;
  std::string url;
  std::optional<std::string> body;
  // Builds the record from an accepted response, or from the error of a
  // request that cannot be built.
  std::function<Record(const Response*, const Error*)> constructResponse;
  std::function<bool(int64_t)> httpStatusChecker;
  std::shared_ptr<HTTPClient> netClient;
  std::string jwt;  // sent as Authorization on every attempt
};

// Accepts exactly 200.
bool allowOnly200(int64_t status);

// Runs the call; returns the record, or the record's error, or the
// context's error when it ends first.
template <typename Record>
Result<Record> retryableHTTPRequest(http_request_specification<Record> plan);

}  // namespace vantrix::client

#include "client/engine_impl.h"
