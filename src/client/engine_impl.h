#pragma once
// Template part of engine.h; include engine.h instead.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "logging/logger.h"

namespace vantrix::client {

extern std::atomic<std::chrono::milliseconds> RETRY_PAUSE;

namespace detail {

// Where one call's caller and worker meet. The caller sets stopped, once,
// when it stops waiting; a record delivered after that is dropped.
template <typename Record>
class Meeting {
 public:
  bool stopped() {
    std::lock_guard guard(mutex_);
    return stopped_;
  }
  void deliver(Record record) {
    std::lock_guard guard(mutex_);
    if (stopped_) return;
    record_ = std::move(record);
    arrived_.notify_one();
  }
  // Waits for a record until ctx ends; stops the worker either way.
  std::optional<Record> await(const Context& ctx) {
    std::unique_lock lock(mutex_);
    // Waking now and then notices a cancellation as well as the deadline.
    while (!record_ && !ctx.Err()) {
      auto wake = Clock::now() + std::chrono::milliseconds(50);
      if (auto deadline = ctx.Deadline(); deadline && *deadline < wake) wake = *deadline;
      arrived_.wait_until(lock, wake);
    }
    stopped_ = true;
    return std::move(record_);
  }

 private:
  std::mutex mutex_;
  std::condition_variable arrived_;
  std::optional<Record> record_;
  bool stopped_ = false;
};

// A new request, or the error of one that cannot be built.
Result<Request> newRequest(const std::string& method, const std::string& url,
                           const std::optional<std::string>& body);
// Sends request with the User-Agent and the login token.
Result<Response> doHTTP(HTTPClient& client, Request request, const std::string& jwt);
void pauseBeforeRetry();

template <typename Record>
void work(const http_request_specification<Record>& plan, Meeting<Record>& meeting) {
  for (;;) {
    if (meeting.stopped()) {
      LOG_DEBUG("Interrupted while making HTTP request");
      return;
    }
    auto request = newRequest(plan.method, plan.url, plan.body);
    if (!request) {
      LOG_ERROR("Failed to create new HTTP request. Abort! Reason: %v", request.error());
      meeting.deliver(plan.constructResponse(nullptr, &request.error()));
      return;
    }
    request->SetHeader("Content-Type", "application/json");
    auto response = doHTTP(*plan.netClient, std::move(*request), plan.jwt);
    if (!response) {
      LOG_ERROR("Failed to perform HTTP operation, retrying... Reason: %v", response.error());
    } else if (plan.httpStatusChecker(response->status)) {
      LOG_INFO("Succeed HTTP operation");
      meeting.deliver(plan.constructResponse(&*response, nullptr));
      return;
    } else {
      // A body that failed part-way is logged as far as it came.
      LOG_ERROR("Failed to perform HTTP operation - status: %d Retrying... %s", response->status,
                response->body);
    }
    pauseBeforeRetry();
  }
}

}  // namespace detail

template <typename Record>
Result<Record> retryableHTTPRequest(http_request_specification<Record> plan) {
  auto meeting = std::make_shared<detail::Meeting<Record>>();
  auto shared = std::make_shared<const http_request_specification<Record>>(std::move(plan));
  std::thread([shared, meeting] { detail::work(*shared, *meeting); }).detach();

  std::optional<Record> record = meeting->await(shared->ctx);
  if (!record) {
    LOG_ERROR("HTTP operation timed out!");
    return Fail(*shared->ctx.Err());
  }
  if (record->base.error) return Fail(*record->base.error);
  return std::move(*record);
}

}  // namespace vantrix::client
