// The material files are replaced in place: opened with truncation, given
// mode 0750 through the descriptor (so neither the umask nor an earlier mode
// survives), then written. vantrix runs as root inside directories that may
// belong to the user, so a symbolic link planted at a material path must not
// redirect the write or the chmod: O_NOFOLLOW turns it into an open error.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "crypto/key_pair.h"
#include "crypto/password.h"
#include "crypto/x509.h"
#include "logging/logger.h"
#include "util/path.h"
#include "util/sys_error.h"

namespace vantrix::crypto {
namespace {

constexpr mode_t kMaterialMode = 0750;

// Closes the descriptor on every path out of write2file; a failed close is
// not reported.
class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  ~FileDescriptor() { ::close(fd_); }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

Result<void> WriteAll(int fd, std::string_view content, const std::string& path) {
  while (!content.empty()) {
    ssize_t written = ::write(fd, content.data(), content.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return Fail(util::PathError("write", path, errno));
    }
    content.remove_prefix(static_cast<size_t>(written));
  }
  return {};
}

}  // namespace

Result<void> X509::write2file(std::string_view content, const std::string& path) {
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, kMaterialMode);
  if (fd < 0) return Fail(util::PathError("open", path, errno));
  FileDescriptor file(fd);
  if (::fchmod(file.get(), kMaterialMode) != 0) {
    int err = errno;
    LOG_ERROR("Could not chmod 770 file %s", path);
    return Fail(util::PathError("chmod", path, err));
  }
  return WriteAll(file.get(), content, path);
}

Result<void> X509::StoreCertificates(std::string_view password) {
  if (!keys || certificate.empty() || intermediateCA.empty() || rootCA.empty())
    return Fail("Cannot store empty Certificate material");

  // Writes one file; on failure logs its message and hands the error back.
  auto store = [this](std::string_view name, std::string_view content,
                      std::string_view failureMessage) -> Result<void> {
    auto written = write2file(content, util::JoinPath(CryptoDirectory, name));
    if (!written) LOG_ERROR(failureMessage, written.error());
    return written;
  };

  VX_TRY(
      store("kivo_intermediate_ca.pem", intermediateCA, "Error writing Intermediate CA file\t%v"));
  VX_TRY(store("kivo_root_ca.pem", rootCA, "Error writing Root CA file\t%v"));

  auto pkcs8 = Pkcs8PrivateKeyPem(keys.get());
  if (!pkcs8) {
    LOG_ERROR("Error marshalling Private key to PKCS8");
    return Fail(pkcs8.error());
  }
  VX_TRY(store(Username + "_priv.pem", *pkcs8, "Error writing PKCS8 private key file\t%v"));

  // Cannot fail for a key that PKCS #8 just encoded; reported as the file's
  // failure should the encoder still refuse.
  auto pkcs1 = Pkcs1PrivateKeyPem(keys.get());
  if (!pkcs1) {
    LOG_ERROR("Error writing PKCS1 private key file\t%v", pkcs1.error());
    return Fail(pkcs1.error());
  }
  VX_TRY(store(Username + "_priv.pem.rsa", *pkcs1, "Error writing PKCS1 private key file\t%v"));

  VX_TRY(store(Username + "_pub.pem", certificate, "Error writing Certificate file\t%v"));
  VX_TRY(store(Username + "_certificate_bundle.pem", certificate + intermediateCA,
               "Error writing Certificate bundle file\t%v"));
  std::string caBundle = "Kivo Root CA\n===========\n" + rootCA +
                         "Kivo Intermediate CA\n=============\n" + intermediateCA;
  VX_TRY(store("kivo_ca_bundle.pem", caBundle, "Error writing Kivo CA bundle file\t%v"));
  VX_TRY(store(Username + "__passwd", TrimWhiteSpace(password), "Error writing password file\t%v"));
  return {};
}

}  // namespace vantrix::crypto
