#include "client/context.h"

namespace vantrix::client {

Context Context::WithTimeout(Clock::duration timeout) const {
  Context child;
  Clock::time_point deadline = Clock::now() + timeout;
  child.deadline_ = deadline_ && *deadline_ < deadline ? *deadline_ : deadline;
  child.parentCancelled_ = cancelled_;
  return child;
}

std::optional<Error> Context::Err() const {
  if (cancelled_->load() || (parentCancelled_ && parentCancelled_->load()))
    return Error{"context canceled"};
  if (deadline_ && Clock::now() >= *deadline_) return Error{"context deadline exceeded"};
  return std::nullopt;
}

}  // namespace vantrix::client
