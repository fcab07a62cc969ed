#pragma once
// calderwyn-local: an HTTPS server that speaks the Calderwyn protocol that
// vantrix uses (login, host registration, signing, revocation), with its own
// CA and records kept in a data directory.

#include <memory>
#include <string>

#include "server/ca.h"
#include "server/settings.h"
#include "util/error.h"

namespace vantrix::server {

class LocalServer {
 public:
  // Prepares the data directory (CA, records, password), opens the request
  // log and binds the listening socket; writes the port file when asked.
  static Result<std::unique_ptr<LocalServer>> Start(const Settings& settings);
  ~LocalServer();

  // The port actually bound.
  int port() const;
  const CertificateAuthority& ca() const;
  const Password& password() const;

  // Serves requests until Stop is called; false when the listener failed.
  bool Serve();
  // Ends Serve, or makes a Serve still to come return at once; safe from
  // any thread.
  void Stop();

  struct Impl;

 private:
  explicit LocalServer(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace vantrix::server
