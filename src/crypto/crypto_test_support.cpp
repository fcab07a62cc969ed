#include "crypto/crypto_test_support.h"

#include <fcntl.h>
#include <ftw.h>
#include <gtest/gtest.h>
#include <openssl/bio.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace vantrix::crypto::test {
namespace {

using BioPtr = std::unique_ptr<BIO, decltype(&BIO_free)>;

BioPtr ReadOnlyBio(std::string_view text) {
  return BioPtr(BIO_new_mem_buf(text.data(), static_cast<int>(text.size())), &BIO_free);
}

}  // namespace

ScratchDir::ScratchDir() {
  char pattern[] = "/tmp/vantrix-crypto-XXXXXX";
  const char* made = mkdtemp(pattern);
  if (!made) std::abort();
  path_ = made;
}

ScratchDir::~ScratchDir() {
  nftw(
      path_.c_str(), [](const char* path, const struct stat*, int, FTW*) { return ::remove(path); },
      16, FTW_DEPTH | FTW_PHYS);
}

std::unique_ptr<config::Config> ConfigWithCryptoDir(std::string_view value) {
  std::string text = "[agent]\n";
  if (!value.empty()) text += "crypto-dir = " + std::string(value) + "\n";
  auto conf = config::Config::Parse(text);
  if (!conf) ADD_FAILURE() << conf.error().message;
  return conf ? std::move(*conf) : std::make_unique<config::Config>();
}

std::string ReadText(const std::string& path) {
  std::string content;
  FILE* file = std::fopen(path.c_str(), "rb");
  if (!file) {
    ADD_FAILURE() << "cannot read " << path;
    return content;
  }
  char buffer[4096];
  for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, file)) > 0;) content.append(buffer, n);
  std::fclose(file);
  return content;
}

void WriteText(const std::string& path, std::string_view content, unsigned mode) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, mode);
  ASSERT_GE(fd, 0) << path;
  ASSERT_EQ(::write(fd, content.data(), content.size()), static_cast<ssize_t>(content.size()));
  ::fchmod(fd, mode);
  ::close(fd);
}

unsigned FileMode(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) {
    ADD_FAILURE() << "cannot stat " << path;
    return 0;
  }
  return st.st_mode & 07777;
}

X509& SharedMaterial() {
  static auto conf = ConfigWithCryptoDir("/tmp");
  static X509 material = [] {
    X509 made;
    made.KeySize = 2048;
    made.Conf = conf.get();
    auto generated = made.GenerateKeys();
    if (!generated) ADD_FAILURE() << generated.error().message;
    return made;
  }();
  return material;
}

PemBlock ParsePem(std::string_view text) {
  PemBlock block;
  auto bio = ReadOnlyBio(text);
  char* name = nullptr;
  char* header = nullptr;
  unsigned char* data = nullptr;
  long length = 0;
  if (!PEM_read_bio(bio.get(), &name, &header, &data, &length)) {
    ADD_FAILURE() << "not PEM: " << text;
    return block;
  }
  block.type = name;
  block.header = header;
  block.der.assign(reinterpret_cast<char*>(data), static_cast<size_t>(length));
  OPENSSL_free(name);
  OPENSSL_free(header);
  OPENSSL_free(data);
  return block;
}

void PkeyFree::operator()(EVP_PKEY* key) const {
  EVP_PKEY_free(key);
}
void ReqFree::operator()(X509_REQ* req) const {
  X509_REQ_free(req);
}

PkeyPtr ReadPrivateKey(std::string_view pem) {
  auto bio = ReadOnlyBio(pem);
  return PkeyPtr(PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr));
}

ReqPtr ReadRequest(std::string_view pem) {
  auto bio = ReadOnlyBio(pem);
  return ReqPtr(PEM_read_bio_X509_REQ(bio.get(), nullptr, nullptr, nullptr));
}

LogCapture::LogCapture() {
  ::testing::internal::CaptureStderr();
}
LogCapture::~LogCapture() {
  if (!taken_) Take();
}
std::string LogCapture::Take() {
  taken_ = true;
  return ::testing::internal::GetCapturedStderr();
}

}  // namespace vantrix::crypto::test
