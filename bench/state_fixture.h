#pragma once
// State files for the benchmarks: many users, each with a version and the
// fully qualified host name a real state file would hold.

#include <cstdint>
#include <cstdio>
#include <string>

#include "store/state_store.h"

namespace vantrix::bench {

// The name of user i: "svc" and the number padded to seven digits, so that
// names sort like the numbers.
inline std::string UserName(int64_t i) {
  char name[32];
  std::snprintf(name, sizeof name, "svc%07lld", static_cast<long long>(i));
  return name;
}

// A state of `users` users with versions 1 to 9 and one common name.
inline store::State MakeState(int64_t users) {
  store::State state;
  for (int64_t i = 0; i < users; ++i)
    state.CryptoStateStore.emplace_hint(state.CryptoStateStore.end(), UserName(i),
                                        store::CryptoElement{1 + i % 9, "node7.example.com"});
  return state;
}

}  // namespace vantrix::bench
