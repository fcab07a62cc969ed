/*
 * Starts a loopback HTTPS test server with a fresh test PKI and answers its requests like a CA
 * service. A login hands out a token, and the signing and revocation calls that follow need that
 * token. CsrOf and SubjectOf let tests take apart what the client sent. SetAnswer changes the
 * signing reply for later requests, because answer reads answer_ on each call.
 */
#include "e2e/ca_server.h"

#include <gtest/gtest.h>
#include <openssl/objects.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include "support/temp_dir.h"

namespace vantrix::e2e {

using test_support::CannedResponse;

CaServer::CaServer(const Workdir& dir) {
  auto made = test_support::MakeDirs(dir.Join("pki"));
  EXPECT_TRUE(made);
  auto pki = test_support::CreateTestPki(dir.Join("pki"));
  if (!pki) throw std::runtime_error(pki.error().message);
  // pki_ must be set before the server is built, because the server takes its certificate from
  // pki_.server. server_ is declared after pki_, so it is destroyed first.
  pki_ = *pki;
  server_ = std::make_unique<test_support::TestServer>(pki_.server);
  // The handler captures this, so each request reaches answer_ and pki_ while the server runs.
  server_->SetHandler([this](const test_support::RecordedRequest& r) { return answer(r); });
  if (!server_->Start()) throw std::runtime_error("test server did not start");
}

// The credentials and paths match what answer checks, so a client configured with this section
// logs in and receives token-1.
std::string CaServer::ServerSection() const {
  return "[server]\nurl = " + server_->Url() +
         "\nusername = admin\npassword = pw\npath-login = /login\npath-ca-host = /ca/host\n";
}

// Accepts only a body of the exact shape {"csr":"..."} and undoes only \n escapes; any other
// backslash sequence is kept. A body of another shape yields an empty string. Example:
// {"csr":"A\nB"} gives A, a newline, then B.
std::string CaServer::CsrOf(const std::string& body) {
  const std::string prefix = "{\"csr\":\"";
  if (!body.starts_with(prefix) || !body.ends_with("\"}")) return "";
  std::string escaped = body.substr(prefix.size(), body.size() - prefix.size() - 2);
  std::string pem;
  for (size_t i = 0; i < escaped.size(); ++i) {
    if (escaped[i] == '\\' && i + 1 < escaped.size() && escaped[i + 1] == 'n') {
      pem += '\n';
      ++i;
    } else {
      pem += escaped[i];
    }
  }
  return pem;
}

// Joins the subject entries as shortname=value pairs in the request's order, separated by commas,
// with no escaping of values.
std::string CaServer::SubjectOf(const std::string& csrPem) {
  BIO* bio = BIO_new_mem_buf(csrPem.data(), static_cast<int>(csrPem.size()));
  X509_REQ* request = PEM_read_bio_X509_REQ(bio, nullptr, nullptr, nullptr);
  BIO_free(bio);
  if (!request) return "<not a request>";
  std::string subject;
  const X509_NAME* name = X509_REQ_get_subject_name(request);
  for (int i = 0; i < X509_NAME_entry_count(name); ++i) {
    const X509_NAME_ENTRY* entry = X509_NAME_get_entry(name, i);
    const ASN1_STRING* value = X509_NAME_ENTRY_get_data(entry);
    if (!subject.empty()) subject += ',';
    subject += OBJ_nid2sn(OBJ_obj2nid(X509_NAME_ENTRY_get_object(entry)));
    subject += '=';
    subject.append(reinterpret_cast<const char*>(ASN1_STRING_get0_data(value)),
                   static_cast<size_t>(ASN1_STRING_length(value)));
  }
  X509_REQ_free(request);
  return subject;
}

CannedResponse CaServer::answer(const test_support::RecordedRequest& request) {
  if (request.path == "/login") {
    if (request.body != "email=admin&password=pw") return CannedResponse(401);
    return CannedResponse(200).WithHeader("Authorization", "token-1");
  }
  // Every path except /login needs the exact token handed out by the login.
  if (request.HeaderValue("Authorization") != "token-1") return CannedResponse(401);
  if (request.path == "/ca/host" && request.method == "POST") {
    auto certificate = test_support::SignRequest(pki_.ca, CsrOf(request.body));
    if (!certificate) return CannedResponse(400, certificate.error().message);
    auto ca = test_support::ReadFile(pki_.ca.cert);
    // Escapes only newlines, which is all the PEM text here needs.
    auto json = [](const std::string& pem) {
      std::string out = "\"";
      for (char c : pem) out += c == '\n' ? std::string("\\n") : std::string(1, c);
      return out + "\"";
    };
    std::string body =
        "{\"signedCert\":" + json(*certificate) + ",\"intermediateCaCert\":" + json(*ca);
    // Both CA fields carry the same test CA certificate; withoutRootCa drops rootCaCert.
    if (answer_ == Answer::complete) body += ",\"rootCaCert\":" + json(*ca);
    return CannedResponse(200, body + "}");
  }
  if (request.path == "/ca/host" && request.method == "DELETE") return CannedResponse(204);
  return CannedResponse(404);
}

}  // namespace vantrix::e2e
