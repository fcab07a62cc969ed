// One issue for a user: the version and common name come from the state
// file and the flags; the state is advanced right after the server signed,
// before the previous certificate is revoked and the files are written, so
// no later run offers the same version again.
//
// Two deliberate departures from the plain order of the steps:
// - The revocation names the certificate actually issued before: its
//   identifier uses the common name stored with the user's entry (the
//   common name of that certificate), not this run's, which may differ.
// - A signing answer missing any of the three certificates ends the run
//   before the state is saved, so the working certificate is neither
//   revoked nor replaced by nothing.

#include "cli/x509.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "cli/keystore_script.h"
#include "cli/options.h"
#include "client/client.h"
#include "config/config.h"
#include "crypto/password.h"
#include "crypto/x509.h"
#include "logging/logger.h"
#include "store/file_state_store.h"
#include "util/file_read.h"
#include "util/format.h"
#include "util/path.h"
#include "util/sys_error.h"

namespace vantrix::cli {
namespace {

constexpr int64_t kKeySize = 2048;

// --common-name, else the user's stored common name, else [agent] hostname.
std::string getCommonName(config::Config& conf, const store::CryptoElement& userState) {
  if (!options.cn.empty()) return options.cn;
  if (!userState.CommonName.empty()) return userState.CommonName;
  return conf.Get("agent", "hostname");
}

// The password file is opened without following a symbolic link: vantrix
// runs as root in a directory the user may own, and a planted link must not
// make it read another file as the password.
Result<std::string> readPasswordFile(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    int err = errno;
    struct stat info;
    if (::lstat(path.c_str(), &info) != 0) return Fail(util::PathError("stat", path, errno));
    return Fail(util::PathError("open", path, err));
  }
  Result<std::string> content = util::ReadAll(fd, path);
  ::close(fd);
  return content;
}

Result<std::string> getUserPassword(const crypto::X509& material) {
  if (options.rotation) {
    LOG_INFO("Rotating x.509 material for user %s", material.Username);
    std::string path = util::JoinPath(material.CryptoDirectory, material.Username + "__passwd");
    LOG_DEBUG("Existing password file is at %s", material.CryptoDirectory);
    auto content = readPasswordFile(path);
    if (!content) return Fail(content.error());
    return crypto::TrimWhiteSpace(*content);
  }
  if (const char* fromEnvironment = std::getenv("VANTRIX_PASSWORD");
      fromEnvironment && *fromEnvironment)
    return std::string(fromEnvironment);
  if (!options.password.empty()) return options.password;
  return Fail(
      "You must supply a password to lock the keystores either as an argument or as environment "
      "variable");
}

std::string certificateIdentifier(const std::string& commonName, const std::string& username,
                                  int64_t version) {
  return util::Format("%s__%s__%d", commonName, username, version);
}

bool hasAllCertificates(const api::CertificateSigningResponse& signed_) {
  return !signed_.Certificate.empty() && !signed_.IntermediateCertificate.empty() &&
         !signed_.RootCertificate.empty();
}

}  // namespace

Command NewX509Command() {
  Command x509;
  x509.name = "x509";
  x509.useSuffix = " [flags]";
  x509.shortText = "Generate x509 for user";
  x509.action = x509Execute;
  x509.flags = {
      {"username",
       'u',
       "Username to issue x.509 for",
       &options.username,
       {},
       Requirement::required},
      {"password", 'p',
       "Password to protect keystore. Optional if you have set the password with "
       "VANTRIX_PASSWORD environment variable.",
       &options.password},
      {"common-name", 'c',
       "Optionally set a custom CN for this x.509. By default it will use the FQDN of the host",
       &options.cn},
      {"rotation", 0, "Flag to rotate existing x.509 material for a user", &options.rotation},
      {"skip-revoke", 0, "Flag to explicitly skip certificate revocation during rotation",
       &options.skipRevoke},
  };
  return x509;
}

Result<void> x509Execute(Command&, config::Config& conf) {
  const std::string& username = options.username;
  LOG_INFO("Generating X.509 for user %s", username);

  store::FileStateStore stateStore(conf);
  VX_TRY(stateStore.Load());
  auto state = stateStore.State();
  if (!state) return Fail(state.error());

  auto& users = (*state)->CryptoStateStore;
  auto entry = users.find(username);
  const store::CryptoElement userState =
      entry == users.end() ? store::CryptoElement{} : entry->second;
  const int64_t version = userState.CryptoVersion;

  crypto::X509 material;
  material.KeySize = kKeySize;
  material.Conf = &conf;
  material.CommonName = getCommonName(conf, userState);
  material.Username = username;
  material.Version = version;
  VX_TRY(material.GenerateKeys());

  auto password = getUserPassword(material);
  if (!password) {
    LOG_ERROR("Could not read keystore password");
    return Fail(password.error());
  }

  auto client = client::CalderwynClient::New(conf);
  if (!client) {
    LOG_ERROR("Could not create Calderwyn client: %v", client.error());
    return Fail(client.error());
  }
  VX_TRY(material.GenerateCSR());

  const client::Context background = client::Context::Background();
  auto signed_ = (*client)->SignCertificateSigningRequest(background, {material.CSR});
  if (!signed_) {
    LOG_ERROR("Error signing certificate from Kivo CA\t%s", signed_.error());
    return Fail(signed_.error());
  }
  if (!hasAllCertificates(*signed_)) return Fail("Cannot store empty Certificate material");
  VX_TRY(material.UpdateWithSignedCertificate(*signed_));

  users[username] = store::CryptoElement{version + 1, material.CommonName};
  VX_TRY(stateStore.Save());

  if (version > 0 && !options.skipRevoke) {
    api::CertificateRevocationRequest revocation{
        certificateIdentifier(userState.CommonName, username, version - 1)};
    if (auto revoked = (*client)->RevokeCertificate(background, revocation); !revoked) {
      LOG_ERROR("Error revoking certificate\t%v", revoked.error());
      return Fail(revoked.error());
    }
  }

  if (auto stored = material.StoreCertificates(*password); !stored) {
    LOG_ERROR("Error writing crypto material\t%v", stored.error());
    return Fail(stored.error());
  }
  if (auto ran = createJavaKeystores(conf, material.CryptoDirectory, username, *password); !ran) {
    LOG_ERROR("Error calling keystore bash script\t%v", ran.error());
    return Fail(ran.error());
  }
  return {};
}

}  // namespace vantrix::cli
