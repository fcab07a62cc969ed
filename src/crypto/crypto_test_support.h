#pragma once
// Helpers of the crypto tests: scratch directories, configurations, files,
// OpenSSL parsing of what the code wrote, and one key pair per test process
// (RSA generation is slow enough to matter when every case makes one).

#include <openssl/x509.h>

#include <memory>
#include <string>
#include <string_view>

#include "config/config.h"
#include "crypto/x509.h"

namespace vantrix::crypto::test {

// A fresh directory under /tmp, removed with its contents on destruction.
class ScratchDir {
 public:
  ScratchDir();
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  const std::string& path() const { return path_; }
  std::string Join(std::string_view name) const { return path_ + "/" + std::string(name); }

 private:
  std::string path_;
};

// A configuration whose [agent] crypto-dir is value (absent when empty).
std::unique_ptr<config::Config> ConfigWithCryptoDir(std::string_view value);

// The file's whole content; fails the test when it cannot be read.
std::string ReadText(const std::string& path);
void WriteText(const std::string& path, std::string_view content, unsigned mode);
// The permission bits of path (lstat).
unsigned FileMode(const std::string& path);

// One 2048-bit record per process, keys made on first use. Tests reset the
// public fields they rely on.
X509& SharedMaterial();

struct PemBlock {
  std::string type;
  std::string header;  // PEM header fields, empty for plain PEM
  std::string der;
};
// The first PEM block of text, parsed by OpenSSL.
PemBlock ParsePem(std::string_view text);

// Owning OpenSSL handles for the checks.
struct PkeyFree {
  void operator()(EVP_PKEY* key) const;
};
using PkeyPtr = std::unique_ptr<EVP_PKEY, PkeyFree>;
struct ReqFree {
  void operator()(X509_REQ* req) const;
};
using ReqPtr = std::unique_ptr<X509_REQ, ReqFree>;

PkeyPtr ReadPrivateKey(std::string_view pem);
ReqPtr ReadRequest(std::string_view pem);

// Captures what the logger writes to standard error while it lives.
class LogCapture {
 public:
  LogCapture();
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;
  // Everything logged since construction; ends the capture.
  std::string Take();

 private:
  bool taken_ = false;
};

}  // namespace vantrix::crypto::test
