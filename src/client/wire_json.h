#pragma once
// The JSON bodies of the server API: compact request bodies with members in
// a fixed order, and the decoding of the signing answer.

#include <string>
#include <string_view>

#include "client/api.h"

namespace vantrix::client {

// {"host-id":...,"password":...,"private-ip":...}
std::string EncodeHostRegistration(const api::HostRegistrationRequest& request);

// {"csr":...}
std::string EncodeSigningRequest(const api::CertificateSigningRequest& request);

// One JSON value: an object whose "signedCert", "intermediateCaCert" and
// "rootCaCert" members (exact names first, else any letter case; the later
// of two wins; null leaves a member as it is) fill the record, or null.
// Anything else, a member that is not text, or malformed JSON fails.
Result<api::CertificateSigningHTTPResponse> DecodeSigningResponse(std::string_view body);

}  // namespace vantrix::client
