#pragma once
// URI references (RFC 3986) as the server client uses them: parsing the
// configured base URL and paths, resolving a path against the base, and the
// form and query encoding of the login body and the revocation query.

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/error.h"

namespace vantrix::client {

// The part after "//": [userinfo "@"] host [":" port], each as written.
struct Authority {
  std::optional<std::string> userinfo;  // present when the text holds "@"
  std::string host;                     // an IPv6 literal keeps its brackets
  std::optional<std::string> port;      // digits only; present (maybe empty) after ":"

  bool operator==(const Authority&) const = default;
};

// A parsed URI reference. Components keep their text as written (nothing is
// decoded or re-encoded), so String() of a parsed reference is its input.
struct Url {
  std::string scheme;                   // empty when the reference has none
  std::optional<Authority> authority;   // present when the text holds "//"
  std::string path;                     // may be empty
  std::optional<std::string> query;     // raw, without "?"; present (maybe empty) after "?"
  std::optional<std::string> fragment;  // without "#"; present (maybe empty) after "#"

  // The text form, recomposed as RFC 3986 section 5.3 does; this is what is
  // sent to the server.
  std::string String() const;

  // The text form with any password in the userinfo replaced by "xxxxx",
  // for log lines.
  std::string Redacted() const;

  bool operator==(const Url&) const = default;
};

// The text of a URL for log lines and errors: a password in its userinfo
// replaced by "xxxxx"; in text that does not parse, what stands between
// "://", the first ":" and the last "@" of the authority is replaced.
std::string RedactedUrl(std::string_view text);

// Form values: each key with its values in order; keys iterate in ascending
// byte order.
using FormValues = std::map<std::string, std::vector<std::string>>;

// Parses text as a URI reference; an empty text is the empty reference.
// Fails on anything the RFC 3986 grammar does not allow.
Result<Url> ParseUrl(std::string_view text);

// The target of reference resolved against base (RFC 3986 section 5.2).
Url Resolve(const Url& base, const Url& reference);

// "key=value" pairs joined by "&", keys in ascending byte order and each
// key's values in order; bytes other than A-Z a-z 0-9 - _ . ~ are encoded,
// a space as "+", the rest as "%XX".
std::string EncodeForm(const FormValues& values);

// The values of a raw query: pieces split on "&", empty ones skipped, each
// "key=value" or a key alone; "+" is a space and "%XX" that byte. Fails on a
// ";" in a piece and on a "%" not followed by two hexadecimal digits.
Result<FormValues> ParseQuery(std::string_view raw);

// url with value added to key after the values its query already holds; the
// query is re-encoded by EncodeForm. Fails where ParseQuery fails.
Result<Url> AddQueryValue(Url url, const std::string& key, std::string value);

}  // namespace vantrix::client
