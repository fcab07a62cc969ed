#pragma once
// The wire records of the Calderwyn server's API.

#include <cstdint>
#include <optional>
#include <string>

#include "util/error.h"

namespace vantrix::api {

// First member of every response record.
struct BaseResponse {
  int64_t StatusCode = -1;     // HTTP status, -1 where none applies
  std::optional<Error> error;  // present when the record carries an error
};

struct AgentLoginResponse {
  BaseResponse base;
  std::string JWT;
};

struct HostRegistrationRequest {
  std::string HostId;     // "host-id"
  std::string Password;   // "password"
  std::string PrivateIP;  // "private-ip"
};

struct HostRegistrationResponse {
  BaseResponse base;
  std::string Response;  // the response body as received

  // "Status: <code>", then " Response: <body>" when the body is not empty.
  std::string String() const;
};

struct CertificateSigningRequest {
  std::string CSR;  // "csr": the PEM text of the signing request
};

struct CertificateSigningHTTPResponse {
  std::string Certificate;              // "signedCert"
  std::string IntermediateCertificate;  // "intermediateCaCert"
  std::string RootCertificate;          // "rootCaCert"
};

struct CertificateSigningResponse {
  BaseResponse base;
  std::string Certificate;
  std::string IntermediateCertificate;
  std::string RootCertificate;
};

struct CertificateRevocationRequest {
  std::string CertificateIdentifier;  // opaque here; not encoded as JSON
};

struct CertificateRevocationResponse {
  BaseResponse base;
};

}  // namespace vantrix::api
