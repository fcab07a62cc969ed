// The signing answer is read with RapidJSON's SAX reader in its iterative
// mode, so deep nesting cannot exhaust the stack; util/json_reader.h mends
// where RapidJSON differs from the JSON rules (NUL, surrogates, UTF-8).

#include "client/wire_json.h"

#include <rapidjson/memorystream.h>
#include <rapidjson/reader.h>

#include "util/format.h"
#include "util/json_reader.h"
#include "util/json_writer.h"

namespace vantrix::client {
namespace {

// Keeps only the top-level object's three certificate members. depth_ counts open containers, with
// 1 meaning inside the root object. target_ points at the record field named by the last depth-1
// key, or is null for any other key, whose values are skipped at every depth.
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
    // The root must be an object or null, so a root array fails here, as a root string does in
    // String and a root bool or number does in scalar.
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
    // Each depth-1 string overwrites its field, so of two keys that map to one field the later
    // wins; text under ignored keys or deeper is dropped.
    if (depth_ == 1 && target_) *target_ = util::ValidUTF8(std::string_view(text, length));
    return true;
  }
  // Null passes everywhere: at the root it leaves the record empty, and under a certificate key it
  // keeps the field's earlier text.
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
    // Exact names are tried against all three members before util::MatchesField's looser
    // comparison; a key matching neither gives nullptr.
    for (auto& m : members)
      if (key == m.name) return m.field;
    for (auto& m : members)
      if (util::MatchesField(key, m.name)) return m.field;
    return nullptr;
  }
  bool scalar(const char* kind) {
    if (depth_ == 0 || (depth_ == 1 && target_)) return refuse(kind);
    return true;
  }
  // Returning false stops the reader with a bare termination error, so DecodeSigningResponse
  // reports this text instead.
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
  std::string rewritten;
  auto text = util::PrepareJSONInput(body, rewritten);
  if (!text) return Fail(text.error());
  rapidjson::MemoryStream stream(text->data(), text->size());
  rapidjson::Reader reader;
  SigningResponseHandler handler;
  // Without kParseStopWhenDoneFlag the reader also fails on anything but whitespace after the
  // value.
  rapidjson::ParseResult parsed = reader.Parse<rapidjson::kParseIterativeFlag>(stream, handler);
  if (parsed) return handler.record;
  if (!handler.error.empty()) return Fail(handler.error);
  return Fail(util::JSONParseErrorText(parsed, text->size()));
}

}  // namespace vantrix::client
