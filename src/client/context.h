#pragma once
// A call's context: an optional deadline and a cancellation flag, passed
// from a command down to each server operation.

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <vector>

#include "util/error.h"

namespace vantrix::client {

using Clock = std::chrono::steady_clock;

class Context {
 public:
  // A context without deadline that is never cancelled.
  static Context Background() { return Context(); }

  // A child that ends at timeout from now, or at the parent's deadline
  // when that is earlier; cancelling the parent or any of its ancestors
  // cancels the child.
  Context WithTimeout(Clock::duration timeout) const;

  std::optional<Clock::time_point> Deadline() const { return deadline_; }
  void Cancel() const { cancelled_->store(true); }

  // Absent while the context runs; then "context canceled" or
  // "context deadline exceeded".
  std::optional<Error> Err() const;

 private:
  Context() : cancelled_(std::make_shared<std::atomic<bool>>(false)) {}

  std::optional<Clock::time_point> deadline_;
  std::shared_ptr<std::atomic<bool>> cancelled_;
  // The flags of every ancestor, so that cancelling any of them ends this
  // context, not only cancelling the direct parent.
  std::vector<std::shared_ptr<std::atomic<bool>>> ancestorsCancelled_;
};

}  // namespace vantrix::client
