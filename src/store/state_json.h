#pragma once
// The JSON form of the state file. Encoding writes the one compact form;
// decoding accepts any JSON text that means the same state.

#include <string>
#include <string_view>

#include "store/state_store.h"
#include "util/error.h"

namespace vantrix::store {

// {"crypto_state_store":{"<user>":{"crypto_version":N,"common_name":"..."},...}}
// with the users in the byte order of their names and no white space.
std::string EncodeState(const State& state);

// The state a JSON text describes: a top-level object or null; unknown
// members ignored; member names matched exactly, else ignoring letter case;
// later members win and repeated "crypto_state_store" objects merge; nulls
// leave the zero values; "crypto_version" an integer within int64; invalid
// UTF-8 in strings read as U+FFFD. Fails on anything else.
Result<State> DecodeState(std::string_view text);

}  // namespace vantrix::store
