// Flags are a table: each row knows its name, its help line and how to set
// its value, so parsing, validation and the help text cannot drift apart.

#include "server/settings.h"

#include <algorithm>
#include <charconv>
#include <functional>
#include <vector>

#include "server/files.h"
#include "server/secrets.h"

namespace vantrix::server {
namespace {

using Setter = std::function<Result<void>(Settings&, const std::string&)>;

// shown_default renders a flag's default from a default-built Settings for Usage; an empty result
// leaves out the "(default ...)" note.
struct FlagRow {
  const char* name;
  const char* help;
  std::string (*shown_default)(const Settings&);
  Setter set;
};

// Accepts any value unchanged, the empty string included.
Setter Text(std::string Settings::*member) {
  return [member](Settings& s, const std::string& v) -> Result<void> {
    s.*member = v;
    return {};
  };
}

// Refuses anything not starting with "/", an empty value included.
Setter Path(std::string Settings::*member) {
  return [member](Settings& s, const std::string& v) -> Result<void> {
    if (v.empty() || v.front() != '/') return Fail("a path must begin with \"/\": " + v);
    s.*member = v;
    return {};
  };
}

// from_chars must consume the whole text and the result must lie in [min, max]; "8x" stops at "x"
// and "65536" exceeds 65535, so both are refused.
Setter Number(int Settings::*member, int min, int max) {
  return [=](Settings& s, const std::string& v) -> Result<void> {
    int n = 0;
    auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
    if (ec != std::errc() || end != v.data() + v.size() || n < min || n > max)
      return Fail("not a number from " + std::to_string(min) + " to " + std::to_string(max) + ": " +
                  v);
    s.*member = n;
    return {};
  };
}

// Built once, on first call; the row order is the order of lines in Usage, and lookup compares
// whole names.
const std::vector<FlagRow>& Flags() {
  static const std::vector<FlagRow> flags = {
      {"address", "address to listen on", [](const Settings& s) { return s.address; },
       Text(&Settings::address)},
      {"port", "port to listen on; 0 picks a free one",
       [](const Settings& s) { return std::to_string(s.port); }, Number(&Settings::port, 0, 65535)},
      {"port-file", "file that receives the chosen port",
       [](const Settings&) { return std::string(); }, Text(&Settings::port_file)},
      {"data-dir", "directory for the CA, the records and the password",
       [](const Settings& s) { return s.data_dir; }, Text(&Settings::data_dir)},
      {"username", "login account (form field email)", [](const Settings& s) { return s.username; },
       Text(&Settings::username)},
      {"password-file", "file holding the login password",
       [](const Settings&) { return std::string("<data-dir>/admin-password, generated"); },
       Text(&Settings::password_file)},
      {"path-login", "login endpoint", [](const Settings& s) { return s.path_login; },
       Path(&Settings::path_login)},
      {"path-register", "host registration endpoint",
       [](const Settings& s) { return s.path_register; }, Path(&Settings::path_register)},
      {"path-ca", "signing (POST) and revocation (DELETE) endpoint",
       [](const Settings& s) { return s.path_ca; }, Path(&Settings::path_ca)},
      {"log-file", "request log; standard error when not set",
       [](const Settings&) { return std::string(); }, Text(&Settings::log_file)},
      {"cert-days", "validity of issued certificates in days",
       [](const Settings& s) { return std::to_string(s.cert_days); },
       Number(&Settings::cert_days, 1, 3650)},
  };
  return flags;
}

// All-whitespace text gives an empty string, which LoadPassword then refuses.
std::string Trimmed(const std::string& text) {
  const char* space = " \t\r\n\v\f";
  auto begin = text.find_first_not_of(space);
  if (begin == std::string::npos) return {};
  return text.substr(begin, text.find_last_not_of(space) - begin + 1);
}

}  // namespace

Result<std::optional<Settings>> ParseCommandLine(std::span<const std::string> args) {
  Settings settings;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // Help wins even after other flags and skips the path check below; an empty optional means
    // help.
    if (arg == "--help" || arg == "-h") return std::optional<Settings>();
    if (arg.rfind("--", 0) != 0) return Fail("unexpected argument: " + arg);
    std::string name = arg.substr(2);
    std::optional<std::string> value;
    // The "--name=value" form; only the first "=" splits, so the value may itself contain "=".
    if (auto eq = name.find('='); eq != std::string::npos) {
      value = name.substr(eq + 1);
      name.resize(eq);
    }
    const auto& flags = Flags();
    auto row =
        std::find_if(flags.begin(), flags.end(), [&](const FlagRow& f) { return name == f.name; });
    if (row == flags.end()) return Fail("unknown flag: --" + name);
    if (!value) {
      if (i + 1 == args.size()) return Fail("flag needs a value: --" + name);
      // Otherwise the next argument is taken as the value, even if it begins with "--".
      value = args[++i];
    }
    // A repeated flag overwrites the earlier value.
    if (auto set = row->set(settings, *value); !set)
      return Fail("--" + name + ": " + set.error().message);
  }
  // Checked only after every flag is set, since the paths can come in any order; e.g.
  // --path-register /api/v1/ca/host collides with the default path_ca.
  if (settings.path_login == settings.path_register || settings.path_login == settings.path_ca ||
      settings.path_register == settings.path_ca)
    return Fail("--path-login, --path-register and --path-ca must differ");
  return std::optional<Settings>(std::move(settings));
}

std::string Usage() {
  std::string text =
      "Usage: calderwyn-local [flags]\n"
      "A local stand-in for the Calderwyn server, for trying vantrix and for tests.\n\n";
  for (const FlagRow& row : Flags()) {
    std::string line = std::string("  --") + row.name + " VALUE";
    // Pads to column 26 with at least one space: "  --port VALUE" is 14 characters and gets 12
    // spaces, while a longer flag gets just one.
    line.resize(std::max<size_t>(line.size() + 1, 26), ' ');
    line += row.help;
    if (std::string shown = row.shown_default(Settings{}); !shown.empty())
      line += " (default " + shown + ")";
    text += line + "\n";
  }
  return text;
}

Result<Password> LoadPassword(const Settings& settings) {
  Password password;
  // An explicit password_file wins; otherwise the file sits in the data directory.
  password.file = settings.password_file.empty() ? JoinPath(settings.data_dir, "admin-password")
                                                 : settings.password_file;
  auto content = ReadFileIfPresent(password.file);
  if (!content) return Fail(content.error());
  // Only the default location is generated; a named file that is absent is an error below.
  if (!*content && settings.password_file.empty()) {
    auto generated = RandomHex(16);
    if (!generated) return Fail(generated.error());
    // Written before returning so the next start reads the same password; 16 random bytes make 32
    // hex characters.
    VX_TRY(WriteFileAtomically(password.file, *generated + "\n", 0600));
    password.text = *generated;
    password.generated = true;
    return password;
  }
  if (!*content) return Fail("password file " + password.file + " does not exist");
  // Surrounding whitespace, the trailing newline included, is stripped before the empty check.
  password.text = Trimmed(**content);
  if (password.text.empty()) return Fail("password file " + password.file + " is empty");
  return password;
}

}  // namespace vantrix::server
