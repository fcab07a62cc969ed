#pragma once
// Where a user's material goes: the configured crypto directory with the
// ${HOME} or ${USER} placeholder filled in, and the user database lookup
// behind ${HOME}.

#include <functional>
#include <string>
#include <string_view>

#include "util/error.h"

namespace vantrix::crypto {

inline constexpr std::string_view HOME_PLACEHOLDER = "${HOME}";
inline constexpr std::string_view USER_PLACEHOLDER = "${USER}";

// The text that takes the place of placeholder: "$$" gives "$", "$name" and
// "${name}" give nothing except "$0", which gives placeholder; any other "$"
// stays as it is.
std::string ExpandReplacement(std::string_view text, std::string_view placeholder);

// Looks the home directory up; called only when the value holds ${HOME}.
using HomeDirectoryLookup = std::function<Result<std::string>()>;

// The configured crypto-dir value with every ${HOME} replaced by the home
// directory or, failing that placeholder, every ${USER} by username. Fails
// when configured is empty or the home lookup fails.
Result<std::string> ResolveCryptoDirectory(std::string_view configured, std::string_view username,
                                           const HomeDirectoryLookup& homeDirectory);

// The home directory of username from the user database (getpwnam_r, or
// the process's own entry when username is the process's user). Logs and
// returns "user: unknown user <name>", "user: lookup username ..." or
// "User <name> does not have home directory".
Result<std::string> HomeDirectory(std::string_view username);

}  // namespace vantrix::crypto
