// The signing answer is read with RapidJSON's SAX reader in its iterative
// mode, so deep nesting cannot exhaust the stack. RapidJSON takes a NUL
// byte as the end of its input, so a body holding one is refused first.

#include "client/wire_json.h"

#include <rapidjson/error/en.h>
#include <rapidjson/reader.h>
#include <strings.h>

#include "util/format.h"
#include "util/json_writer.h"
#include "util/utf8.h"

namespace vantrix::client {
namespace {

// Bytes that are not valid UTF-8 become U+FFFD.
std::string validUTF8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    auto r = util::DecodeRune(text, i);
    if (r.rune == util::kRuneError && r.size == 1)
      util::AppendRune(out, util::kRuneError);
    else
      out.append(text.substr(i, r.size));
    i += r.size;
  }
  return out;
}

class SigningResponseHandler
    : public rapidjson::BaseReaderHandler<rapidjson::UTF8<>, SigningResponseHandler> {
 public:
  api::CertificateSigningHTTPResponse record;
  std::string error;

  bool StartObject() {
    if (depth_ == 1 && target_) return refuse("object");
    target_ = nullptr;
    return ++depth_, true;
  }
  bool EndObject(rapidjson::SizeType) { return --depth_, true; }
  bool StartArray() {
    if (depth_ == 0) return refuse("array");
    if (depth_ == 1 && target_) return refuse("array");
    return ++depth_, true;
  }
  bool EndArray(rapidjson::SizeType) { return --depth_, true; }
  bool Key(const char* text, rapidjson::SizeType length, bool) {
    if (depth_ == 1) target_ = memberFor(std::string_view(text, length));
    return true;
  }
  bool String(const char* text, rapidjson::SizeType length, bool) {
    if (depth_ == 0) return refuse("string");
    if (depth_ == 1 && target_) *target_ = validUTF8(std::string_view(text, length));
    return true;
  }
  bool Null() { return true; }
  bool Bool(bool) { return scalar("bool"); }
  bool Default() { return scalar("number"); }  // every numeric callback lands here

 private:
  std::string* memberFor(std::string_view key) {
    struct Member {
      const char* name;
      std::string* field;
    } members[] = {{"signedCert", &record.Certificate},
                   {"intermediateCaCert", &record.IntermediateCertificate},
                   {"rootCaCert", &record.RootCertificate}};
    for (auto& m : members)
      if (key == m.name) return m.field;
    for (auto& m : members)
      if (key.size() == strlen(m.name) && strncasecmp(key.data(), m.name, key.size()) == 0)
        return m.field;
    return nullptr;
  }
  bool scalar(const char* kind) {
    if (depth_ == 0 || (depth_ == 1 && target_)) return refuse(kind);
    return true;
  }
  bool refuse(const char* kind) {
    error = depth_ == 0 ? util::Format("cannot decode a JSON %s as the signing response", kind)
                        : util::Format("cannot decode a JSON %s as a certificate text", kind);
    return false;
  }

  int depth_ = 0;
  std::string* target_ = nullptr;
};

}  // namespace

std::string EncodeHostRegistration(const api::HostRegistrationRequest& request) {
  std::string json = "{\"host-id\":";
  util::AppendJSONString(json, request.HostId);
  json += ",\"password\":";
  util::AppendJSONString(json, request.Password);
  json += ",\"private-ip\":";
  util::AppendJSONString(json, request.PrivateIP);
  json += '}';
  return json;
}

std::string EncodeSigningRequest(const api::CertificateSigningRequest& request) {
  std::string json = "{\"csr\":";
  util::AppendJSONString(json, request.CSR);
  json += '}';
  return json;
}

Result<api::CertificateSigningHTTPResponse> DecodeSigningResponse(std::string_view body) {
  if (size_t nul = body.find('\0'); nul != std::string_view::npos)
    return Fail(util::Format("invalid character NUL at offset %d", nul));
  std::string text(body);
  rapidjson::StringStream stream(text.c_str());
  rapidjson::Reader reader;
  SigningResponseHandler handler;
  rapidjson::ParseResult parsed = reader.Parse<rapidjson::kParseIterativeFlag>(stream, handler);
  if (parsed) return handler.record;
  if (!handler.error.empty()) return Fail(handler.error);
  if (parsed.Code() == rapidjson::kParseErrorDocumentEmpty)
    return Fail("unexpected end of JSON input");
  return Fail(util::Format("invalid JSON at offset %d: %s", parsed.Offset(),
                           rapidjson::GetParseError_En(parsed.Code())));
}

}  // namespace vantrix::client
