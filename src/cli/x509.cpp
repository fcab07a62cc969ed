#include "cli/x509.h"

#include "cli/root.h"
#include "logging/logger.h"

namespace vantrix::cli {

Command NewX509Command() {
  Command x509;
  x509.name = "x509";
  x509.useSuffix = " [flags]";
  x509.shortText = "Generate x509 for user";
  x509.action = x509Execute;
  x509.flags = {
      {"username", 'u', "Username to issue x.509 for", &options.username, {}, Requirement::required},
      {"password", 'p',
       "Password to protect keystore. Optional if you have set the password with "
       "VANTRIX_PASSWORD environment variable.",
       &options.password},
      {"common-name", 'c',
       "Optionally set a custom CN for this x.509. By default it will use the FQDN of the host",
       &options.cn},
      {"rotation", 0, "Flag to rotate existing x.509 material for a user", &options.rotation},
      {"skip-revoke", 0, "Flag to explicitly skip certificate revocation during rotation",
       &options.skipRevoke},
  };
  return x509;
}

Result<void> x509Execute(Command&, config::Config&) {
  LOG_INFO("Generating X.509 for user %s", options.username);
  return Fail("certificate issuance is not built yet");
}

}  // namespace vantrix::cli
