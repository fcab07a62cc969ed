// The three server operations. Each reads its path key again at every
// call, resolves it against the base URL, and runs one engine call with its
// own deadline of HTTP_OP_TIMEOUT (or the caller's, when earlier).

#include "client/client.h"
#include "client/engine.h"
#include "client/wire_json.h"
#include "logging/logger.h"

namespace vantrix::client {
namespace {

// Builds the record for a call that got no response. StatusCode -1 marks that there is no HTTP
// status, and the transport or decode error is kept in base.error.
template <typename Record>
Record recordOfError(const Error& error) {
  Record record;
  record.base.StatusCode = -1;
  record.base.error = error;
  return record;
}

// A failed body read of an accepted answer fails the call without retry.
template <typename Record>
std::optional<Record> recordOfBodyError(const Response& response) {
  // Returning nullopt lets the caller go on to read the body. Only a response whose body read
  // failed gets a record here, and it keeps the real status next to the error.
  if (!response.bodyError) return std::nullopt;
  Record record;
  record.base.StatusCode = response.status;
  record.base.error = *response.bodyError;
  return record;
}

}  // namespace

// Encodes the request, resolves the path-register key and hands an http_request_specification to
// retryableHTTPRequest. A key that does not resolve fails the call before any request is sent.
Result<api::HostRegistrationResponse> CalderwynClient::RegisterHostWithContext(
    const Context& ctx, const api::HostRegistrationRequest& request) {
  std::string body = EncodeHostRegistration(request);
  auto registerEndpoint = endpoint("path-register");
  if (!registerEndpoint) {
    LOG_ERROR("Could not parse Registration path");
    return Fail(registerEndpoint.error());
  }
  using Record = api::HostRegistrationResponse;
  http_request_specification<Record> plan{ctx.WithTimeout(HTTP_OP_TIMEOUT.load()),
                                          "POST",
                                          registerEndpoint->String(),
                                          std::move(body),
                                          [](const Response* response, const Error* error) {
                                            if (error) return recordOfError<Record>(*error);
                                            if (auto failed = recordOfBodyError<Record>(*response))
                                              return *failed;
                                            Record record;
                                            record.base.StatusCode = response->status;
                                            // The registration answer is stored as the raw body
                                            // text; it is not decoded here.
                                            record.Response = response->body;
                                            return record;
                                          },
                                          allowOnly200,
                                          netClient_,
                                          jwt_};
  return retryableHTTPRequest(std::move(plan));
}

// Works like registration but against path-ca-host, and the JSON answer is decoded into the three
// certificate fields.
Result<api::CertificateSigningResponse> CalderwynClient::SignCertificateSigningRequest(
    const Context& ctx, const api::CertificateSigningRequest& request) {
  std::string body = EncodeSigningRequest(request);
  auto signEndpoint = endpoint("path-ca-host");
  if (!signEndpoint) {
    LOG_ERROR("Could not parse CSR signing path");
    return Fail(signEndpoint.error());
  }
  using Record = api::CertificateSigningResponse;
  http_request_specification<Record> plan{
      ctx.WithTimeout(HTTP_OP_TIMEOUT.load()),
      "POST",
      signEndpoint->String(),
      std::move(body),
      [](const Response* response, const Error* error) {
        if (error) return recordOfError<Record>(*error);
        if (auto failed = recordOfBodyError<Record>(*response)) return *failed;
        auto decoded = DecodeSigningResponse(response->body);
        // A body that does not decode gives StatusCode -1 with the decode error, the same shape as
        // a transport failure.
        if (!decoded) return recordOfError<Record>(decoded.error());
        Record record;
        record.base.StatusCode = response->status;
        // Fields are moved out of decoded, which is not used afterwards.
        record.Certificate = std::move(decoded->Certificate);
        record.IntermediateCertificate = std::move(decoded->IntermediateCertificate);
        record.RootCertificate = std::move(decoded->RootCertificate);
        return record;
      },
      allowOnly200,
      netClient_,
      jwt_};
  return retryableHTTPRequest(std::move(plan));
}

Result<api::CertificateRevocationResponse> CalderwynClient::RevokeCertificate(
    const Context& ctx, const api::CertificateRevocationRequest& request) {
  // Revocation uses the same path-ca-host key as signing. The certificate identifier goes in the
  // certId query parameter, and the DELETE is sent with no body (nullopt).
  auto revokeEndpoint = endpoint("path-ca-host");
  if (!revokeEndpoint) {
    LOG_ERROR("Could not parse Certificate Revocation path");
    return Fail(revokeEndpoint.error());
  }
  // AddQueryValue can fail on the resolved URL. That failure is logged with the URL text and
  // returned before any request is made.
  auto target = AddQueryValue(*revokeEndpoint, "certId", request.CertificateIdentifier);
  if (!target) {
    LOG_ERROR("Could not parse URL query %s", revokeEndpoint->String());
    return Fail(target.error());
  }
  using Record = api::CertificateRevocationResponse;
  // The status predicate below accepts 204 No Content as success as well as 200.
  http_request_specification<Record> plan{
      ctx.WithTimeout(HTTP_OP_TIMEOUT.load()),
      "DELETE",
      target->String(),
      std::nullopt,
      [](const Response* response, const Error* error) {
        // Only the status is recorded, so neither the body nor bodyError affects the result of a
        // revocation.
        if (error) return recordOfError<Record>(*error);
        Record record;
        record.base.StatusCode = response->status;  // the body is not read
        return record;
      },
      [](int64_t status) { return status == 200 || status == 204; },
      netClient_,
      jwt_};
  return retryableHTTPRequest(std::move(plan));
}

}  // namespace vantrix::client
