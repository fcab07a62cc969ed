#pragma once
// The local server's settings, taken from its command line, and the login
// account's password.

#include <optional>
#include <span>
#include <string>

#include "util/error.h"

namespace vantrix::server {

struct Settings {
  std::string address = "127.0.0.1";
  int port = 8443;        // 0 picks any free port
  std::string port_file;  // receives the chosen port when set
  std::string data_dir = "calderwyn-local-data";
  std::string username = "admin";
  std::string password_file;  // empty: "<data_dir>/admin-password", made on first start
  std::string path_login = "/api/v1/login";
  std::string path_register = "/api/v1/hosts";
  std::string path_ca = "/api/v1/ca/host";
  std::string log_file;  // empty: standard error
  int cert_days = 365;
};

// The settings named by `args` (the arguments after the program's name), or
// nothing when help was asked for.
Result<std::optional<Settings>> ParseCommandLine(std::span<const std::string> args);

// The help text listing every flag with its default.
std::string Usage();

struct Password {
  std::string text;
  std::string file;        // where it was read from or written to
  bool generated = false;  // made on this start
};

// The login password: the trimmed content of settings.password_file, or of
// "<data_dir>/admin-password", made with a random password (mode 0600) when
// absent. An empty password is refused.
Result<Password> LoadPassword(const Settings& settings);

}  // namespace vantrix::server
