#pragma once
// The keystore password as stored and handed to the keystore script.

#include <string>
#include <string_view>

namespace vantrix::crypto {

// text without the Unicode White_Space characters at either end; invalid
// UTF-8 bytes count as text.
std::string TrimWhiteSpace(std::string_view text);

}  // namespace vantrix::crypto
