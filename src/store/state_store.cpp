/*
 * Prints a store entry as its version and common name, and wraps a message unchanged as an Error.
 */
#include "store/state_store.h"

#include <utility>

#include "util/format.h"

namespace vantrix::store {

std::string CryptoElement::String() const {
  return util::Format("CryptoVersion: %d - CN: %s", CryptoVersion, CommonName);
}

Error NewUninitializedError(std::string message) {
  return Error{std::move(message)};
}

}  // namespace vantrix::store
