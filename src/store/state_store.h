#pragma once
// The records of the crypto state store: per user, the version that the
// user's next certificate carries and the common name used last.

#include <cstdint>
#include <map>
#include <string>

#include "util/error.h"

namespace vantrix::store {

// One user's entry.
struct CryptoElement {
  int64_t CryptoVersion = 0;
  std::string CommonName;

  // "CryptoVersion: <version> - CN: <common name>".
  std::string String() const;

  bool operator==(const CryptoElement&) const = default;
};

// The whole content of the state file. User names are compared byte for
// byte, so the map's order is the order of the names' bytes.
struct State {
  std::map<std::string, CryptoElement> CryptoStateStore;

  bool operator==(const State&) const = default;
};

// The text of the error that State and Save give before a successful Load.
inline constexpr char kUninitializedMessage[] = "Uninitialized file state store";

// An error whose text is message unchanged.
Error NewUninitializedError(std::string message);

}  // namespace vantrix::store
