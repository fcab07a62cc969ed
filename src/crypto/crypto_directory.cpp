// Placeholders are found by plain text search: "${HOME}" wins over
// "${USER}", every occurrence is replaced from left to right, and inserted
// text is never searched again. The inserted text is itself a template in
// which "$" is special (see ExpandReplacement), as the replacement of a
// regular-expression substitution would be.
//
// The user database is read through the reentrant getpw*_r calls so that
// every name-service source counts; the process's own entry is looked up by
// user ID once and reused.

#include "crypto/crypto_directory.h"

#include <locale.h>
#include <pwd.h>
#include <unistd.h>
#include <wctype.h>

#include <cerrno>
#include <optional>
#include <vector>

#include "logging/logger.h"
#include "util/format.h"
#include "util/sys_error.h"
#include "util/utf8.h"

namespace vantrix::crypto {
namespace {

// Letters of any script count as name characters, as digits and "_" do.
// glibc's C.UTF-8 classes answer for non-ASCII letters; without that
// locale only ASCII names are recognised.
bool IsNameRune(char32_t rune) {
  if (rune < 0x80)
    return (rune >= 'a' && rune <= 'z') || (rune >= 'A' && rune <= 'Z') ||
           (rune >= '0' && rune <= '9') || rune == '_';
  if (rune == util::kRuneError) return false;
  static const locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
  return utf8 != static_cast<locale_t>(0) && iswalpha_l(static_cast<wint_t>(rune), utf8);
}

// The length of the name at the start of text (0 when none).
size_t NameLength(std::string_view text) {
  size_t pos = 0;
  while (pos < text.size()) {
    util::DecodedRune decoded = util::DecodeRune(text, pos);
    if (!IsNameRune(decoded.rune)) break;
    pos += decoded.size;
  }
  return pos;
}

struct Reference {
  std::string_view name;
  size_t length;  // bytes after the "$"
};

// The "$name" or "${name}" reference that follows a "$", if well formed.
std::optional<Reference> ParseReference(std::string_view rest) {
  const bool braced = !rest.empty() && rest.front() == '{';
  std::string_view body = braced ? rest.substr(1) : rest;
  size_t length = NameLength(body);
  if (length == 0) return std::nullopt;
  if (braced) {
    if (length == body.size() || body[length] != '}') return std::nullopt;
    return Reference{body.substr(0, length), length + 2};
  }
  return Reference{body.substr(0, length), length};
}

std::string ReplaceAll(std::string_view text, std::string_view placeholder,
                       std::string_view replacement) {
  std::string out;
  size_t pos = 0;
  for (size_t found; (found = text.find(placeholder, pos)) != std::string_view::npos;) {
    out.append(text.substr(pos, found - pos));
    out.append(replacement);
    pos = found + placeholder.size();
  }
  out.append(text.substr(pos));
  return out;
}

struct PasswdEntry {
  std::string name;
  std::string home;
};

// getpw*_r with a buffer that grows while the entry does not fit. Returns
// the entry, no entry (not found), or the errno of a failed lookup.
template <typename Lookup>
Result<std::optional<PasswdEntry>> ReadPasswd(Lookup lookup) {
  long hint = sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(hint > 0 ? static_cast<size_t>(hint) : 1024);
  for (;;) {
    passwd entry{};
    passwd* found = nullptr;
    int err = lookup(&entry, buffer.data(), buffer.size(), &found);
    if (err == ERANGE && buffer.size() < (1u << 20)) {
      buffer.resize(buffer.size() * 2);
      continue;
    }
    if (err != 0) return Fail(util::ErrnoText(err));
    if (found == nullptr) return std::optional<PasswdEntry>();
    return std::optional<PasswdEntry>(PasswdEntry{entry.pw_name, entry.pw_dir});
  }
}

// The process's own entry, looked up by user ID on first use.
const std::optional<PasswdEntry>& ProcessUser() {
  static const std::optional<PasswdEntry> user = [] {
    uid_t uid = getuid();
    auto entry = ReadPasswd([uid](passwd* pwd, char* buf, size_t size, passwd** result) {
      return getpwuid_r(uid, pwd, buf, size, result);
    });
    return entry ? *entry : std::nullopt;
  }();
  return user;
}

Result<PasswdEntry> LookupUser(std::string_view username) {
  const auto& self = ProcessUser();
  if (self && self->name == username) return *self;
  std::string name(username);
  auto entry = ReadPasswd([&name](passwd* pwd, char* buf, size_t size, passwd** result) {
    return getpwnam_r(name.c_str(), pwd, buf, size, result);
  });
  if (!entry) return Fail(util::Format("user: lookup username %s: %v", name, entry.error()));
  if (!*entry) return Fail("user: unknown user " + name);
  return **entry;
}

}  // namespace

std::string ExpandReplacement(std::string_view text, std::string_view placeholder) {
  std::string out;
  for (size_t dollar; (dollar = text.find('$')) != std::string_view::npos;) {
    out.append(text.substr(0, dollar));
    text.remove_prefix(dollar + 1);
    if (!text.empty() && text.front() == '$') {
      out += '$';
      text.remove_prefix(1);
      continue;
    }
    std::optional<Reference> reference = ParseReference(text);
    if (!reference) {
      out += '$';
      continue;
    }
    // "$0" is the whole match; the placeholder has no groups to name.
    if (reference->name == "0") out.append(placeholder);
    text.remove_prefix(reference->length);
  }
  out.append(text);
  return out;
}

Result<std::string> ResolveCryptoDirectory(std::string_view configured, std::string_view username,
                                           const HomeDirectoryLookup& homeDirectory) {
  if (configured.empty()) return Fail("Configuration property agent/crypto-dir is not set!");
  if (configured.find(HOME_PLACEHOLDER) != std::string_view::npos) {
    auto home = homeDirectory();
    if (!home) return Fail(home.error());
    LOG_DEBUG("HOME of user %s is %s", username, *home);
    return ReplaceAll(configured, HOME_PLACEHOLDER, ExpandReplacement(*home, HOME_PLACEHOLDER));
  }
  if (configured.find(USER_PLACEHOLDER) != std::string_view::npos)
    return ReplaceAll(configured, USER_PLACEHOLDER, ExpandReplacement(username, USER_PLACEHOLDER));
  return std::string(configured);
}

Result<std::string> HomeDirectory(std::string_view username) {
  auto user = LookupUser(username);
  if (!user) {
    LOG_ERROR("Could not get information for user %s / %v", username, user.error());
    return Fail(user.error());
  }
  if (user->home.empty()) {
    std::string message = util::Format("User %s does not have home directory", username);
    LOG_ERROR("%s", message);
    return Fail(message);
  }
  return user->home;
}

}  // namespace vantrix::crypto
