#pragma once
// Random tokens and passwords, password hashing and comparison for the
// local server's account and the host registrations it records.

#include <string>
#include <string_view>

#include "util/error.h"

namespace vantrix::server {

// `bytes` random bytes from the system's secure source, in lower-case hex.
Result<std::string> RandomHex(size_t bytes);

// A salted PBKDF2-HMAC-SHA256 hash: "pbkdf2-sha256$<iterations>$<salt>$<hash>".
Result<std::string> HashPassword(std::string_view password);

// Whether `a` equals `b`, in time that does not depend on where they differ.
bool ConstantTimeEquals(std::string_view a, std::string_view b);

}  // namespace vantrix::server
