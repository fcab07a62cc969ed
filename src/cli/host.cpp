/*
 * Builds the host command and its action, which creates a server client from the configuration and
 * registers the host with the [agent] values, logging each failure before passing its error up.
 */
#include "cli/host.h"

#include "client/client.h"
#include "config/config.h"
#include "logging/logger.h"

namespace vantrix::cli {

Command NewHostCommand() {
  Command host;
  host.name = "host";
  // The leading space matters: useLine appends this suffix directly to the command path.
  host.useSuffix = " [flags]";
  host.shortText = "Register host with Calderwyn";
  host.action = hostExecute;
  return host;
}

Result<void> hostExecute(Command&, config::Config& conf) {
  LOG_INFO("Executing host command");
  auto client = client::CalderwynClient::New(conf);
  if (!client) {
    LOG_ERROR("Could not create Calderwyn client: %v", client.error());
    return Fail(client.error());
  }
  api::HostRegistrationRequest request;
  request.HostId = conf.Get("agent", "host-id");
  request.Password = conf.Get("agent", "password");
  request.PrivateIP = conf.Get("agent", "private-ip");

  auto registered = (*client)->RegisterHostWithContext(client::Context::Background(), request);
  if (!registered) {
    LOG_ERROR("Failed to register host with Calderwyn");
    return Fail(registered.error());
  }
  LOG_INFO("Registered host %s", registered->String());
  return {};
}

}  // namespace vantrix::cli
