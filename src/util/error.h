#pragma once
// The one error idiom of vantrix: an operation returns Result<T>, which holds
// either its value or an Error carrying the finished message. Errors are
// passed up unchanged and reported once, at the top.

#include <string>
#include <tl/expected.hpp>
#include <utility>

namespace vantrix {

struct Error {
  std::string message;
};

template <typename T = void>
using Result = tl::expected<T, Error>;

// Fail("text") reads as the failing return of any Result<T>.
inline tl::unexpected<Error> Fail(std::string message) {
  return tl::unexpected<Error>(Error{std::move(message)});
}
inline tl::unexpected<Error> Fail(Error error) {
  return tl::unexpected<Error>(std::move(error));
}

}  // namespace vantrix

// Returns early from the enclosing function with the error of a failed
// Result<void> expression.
#define VX_TRY(expr)                                            \
  do {                                                          \
    if (auto vx_try_result = (expr); !vx_try_result)            \
      return ::vantrix::Fail(std::move(vx_try_result.error())); \
  } while (0)
