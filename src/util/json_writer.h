#pragma once
// JSON text writing with the escaping the server and the state file expect:
// '"' and '\\' escaped, \n \r \t, other control bytes as \u00XX, '<' '>' '&'
// as \u003c \u003e \u0026, U+2028 and U+2029 escaped, each byte that is not
// valid UTF-8 as \ufffd, everything else unchanged.

#include <string>
#include <string_view>

namespace vantrix::util {

// Appends text as a JSON string, quotes included.
void AppendJSONString(std::string& out, std::string_view text);

}  // namespace vantrix::util
