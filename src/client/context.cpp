/*
 * Derives child contexts and reports a context's state. A child stores the earlier of its own and
 * its parent's deadline. It also copies the parent's ancestor flags and adds the parent's flag, so
 * Err sees cancellation from any level.
 */
#include "client/context.h"

namespace vantrix::client {

Context Context::WithTimeout(Clock::duration timeout) const {
  Context child;
  Clock::time_point deadline = Clock::now() + timeout;
  // With a parent due in 1h and a timeout of 2h, the child keeps the parent's deadline.
  child.deadline_ = deadline_ && *deadline_ < deadline ? *deadline_ : deadline;
  child.ancestorsCancelled_ = ancestorsCancelled_;
  // The child gets its own fresh flag from the constructor, so cancelling the child never reaches
  // the parent.
  child.ancestorsCancelled_.push_back(cancelled_);
  return child;
}

std::optional<Error> Context::Err() const {
  bool cancelled = cancelled_->load();
  for (const auto& ancestor : ancestorsCancelled_) cancelled = cancelled || ancestor->load();
  // Cancellation is checked first, so a context that is both cancelled and expired reports
  // "context canceled".
  if (cancelled) return Error{"context canceled"};
  if (deadline_ && Clock::now() >= *deadline_) return Error{"context deadline exceeded"};
  return std::nullopt;
}

}  // namespace vantrix::client
