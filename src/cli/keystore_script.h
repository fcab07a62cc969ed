#pragma once
// The keystore script: the site's program that builds a user's keystores from
// the material in the crypto directory, run as the last step of x509.

#include <chrono>
#include <string>

#include "util/error.h"

namespace vantrix::config {
class Config;
}

namespace vantrix::cli {

// How long one run of the keystore script may take before its process group
// is killed with SIGKILL. 30 s; tests shorten it.
extern std::chrono::milliseconds keystoreScriptTimeout;

// Runs [agent] keystore-script with the crypto directory and the user name as
// its arguments and VANTRIX_PASSWORD=<trimmed password> as its only
// environment variable. Fails, after logging the error and the script's
// output, when the program cannot be found or started, exits non-zero or is
// ended by a signal.
Result<void> createJavaKeystores(config::Config& conf, const std::string& cryptoDirectory,
                                 const std::string& username, const std::string& password);

}  // namespace vantrix::cli
