/*
 * Formats a host registration response as its status code, followed by its body when one was
 * received.
 */
#include "client/api.h"

namespace vantrix::api {

std::string HostRegistrationResponse::String() const {
  std::string text = "Status: " + std::to_string(base.StatusCode);
  if (!Response.empty()) text += " Response: " + Response;
  return text;
}

}  // namespace vantrix::api
