// How it works:
//
// ParseUrl splits the text the way RFC 3986 Appendix B does (fragment at the
// first "#", query at the first "?", scheme before a ":" that comes ahead of
// any "/", authority after a leading "//") and then checks every component
// against its ABNF: the characters it may hold, that each "%" starts a
// two-digit escape, digits in the port, and the IPv6/IPvFuture grammar of a
// bracketed host. Nothing is decoded, so String() gives the input back.
//
// Resolve is the algorithm of RFC 3986 section 5.2.2 in its strict form (a
// reference with a scheme never inherits from the base). It also runs with
// a base that has no scheme, which is how an empty [server] url behaves: the
// result then has no scheme or host and fails later, at the transport.
//
// String() recomposes as section 5.3 does, with two guards for paths that
// only resolution can produce: a path starting "//" without an authority gets
// "/." in front, and a first segment holding ":" without a scheme gets "./",
// so that the text does not read back as an authority or a scheme.

#include "client/url.h"

#include <algorithm>

#include "util/format.h"

namespace vantrix::client {
namespace {

constexpr std::string_view kSubDelims = "!$&'()*+,;=";

bool IsAlpha(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}
bool IsDigit(unsigned char c) {
  return c >= '0' && c <= '9';
}
bool IsHex(unsigned char c) {
  return IsDigit(c) || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
}
bool IsUnreserved(unsigned char c) {
  return IsAlpha(c) || IsDigit(c) || c == '-' || c == '.' || c == '_' || c == '~';
}
bool IsSubDelim(unsigned char c) {
  return c != 0 && kSubDelims.find(c) != std::string_view::npos;
}

// The characters, "%" escapes aside, that each component may hold.
bool InRegName(unsigned char c) {
  return IsUnreserved(c) || IsSubDelim(c);
}
bool InUserinfo(unsigned char c) {
  return InRegName(c) || c == ':';
}
bool InPath(unsigned char c) {
  return InUserinfo(c) || c == '@' || c == '/';
}
bool InQuery(unsigned char c) {
  return InPath(c) || c == '?';
}

int HexValue(unsigned char c) {
  if (IsDigit(c)) return c - '0';
  return (c | 0x20) - 'a' + 10;
}

bool IsValidScheme(std::string_view s) {
  if (s.empty() || !IsAlpha(s[0])) return false;
  for (unsigned char c : s) {
    if (!IsAlpha(c) && !IsDigit(c) && c != '+' && c != '-' && c != '.') return false;
  }
  return true;
}

// text with the password of a "scheme://user:password@" prefix replaced by
// "xxxxx", found by the delimiters alone: text that does not parse has no
// parts to go by, and its password must stay out of errors and logs all
// the same.
std::string RedactedText(std::string_view text) {
  size_t start = text.find("://");
  if (start == std::string_view::npos) return std::string(text);
  start += 3;
  std::string_view authority = text.substr(start, text.find_first_of("/?#", start) - start);
  size_t at = authority.rfind('@');
  size_t colon = authority.substr(0, at == std::string_view::npos ? 0 : at).find(':');
  if (colon == std::string_view::npos) return std::string(text);
  std::string out(text);
  return out.replace(start + colon + 1, at - colon - 1, "xxxxx");
}

Error ParseError(std::string_view text, std::string_view reason) {
  return Error{util::Format("parse %q: %s", RedactedText(text), reason)};
}

constexpr std::string_view kUserinfo = "user information";

// The offset of the first byte of part that is neither allowed nor the start
// of a well-formed "%XX" escape; npos when there is none.
size_t FindInvalid(std::string_view part, bool (*allowed)(unsigned char)) {
  for (size_t i = 0; i < part.size(); ++i) {
    if (part[i] == '%' && i + 2 < part.size() && IsHex(part[i + 1]) && IsHex(part[i + 2])) {
      i += 2;
    } else if (part[i] == '%' || !allowed(part[i])) {
      return i;
    }
  }
  return std::string_view::npos;
}

// Fails when part holds a byte that the component named `what` may not hold.
Result<void> CheckPart(std::string_view text, std::string_view part, bool (*allowed)(unsigned char),
                       std::string_view what) {
  size_t i = FindInvalid(part, allowed);
  if (i == std::string_view::npos) return {};
  // The user information may hold a password: none of its bytes are shown.
  if (what == kUserinfo) {
    return Fail(ParseError(text, util::Format("invalid %s", what)));
  }
  if (part[i] == '%') {
    return Fail(ParseError(text, util::Format("invalid URL escape %q", part.substr(i, 3))));
  }
  return Fail(
      ParseError(text, util::Format("invalid character %q in %s", part.substr(i, 1), what)));
}

bool IsDecOctet(std::string_view s) {
  if (s.empty() || s.size() > 3 || (s.size() > 1 && s[0] == '0')) return false;
  int value = 0;
  for (unsigned char c : s) {
    if (!IsDigit(c)) return false;
    value = value * 10 + (c - '0');
  }
  return value <= 255;
}

bool IsIPv4(std::string_view s) {
  for (int i = 0; i < 3; ++i) {
    size_t dot = s.find('.');
    if (dot == std::string_view::npos || !IsDecOctet(s.substr(0, dot))) return false;
    s.remove_prefix(dot + 1);
  }
  return IsDecOctet(s);
}

bool IsH16(std::string_view s) {
  return !s.empty() && s.size() <= 4 && std::ranges::all_of(s, IsHex);
}

// IPv6address of RFC 3986 section 3.2.2: eight 16-bit groups, the last two
// possibly written as an IPv4 address, with at most one "::" standing for
// one or more zero groups.
bool IsIPv6(std::string_view s) {
  int groups = 0;
  bool compressed = false;
  if (s.starts_with("::")) {
    compressed = true;
    s.remove_prefix(2);
  }
  while (!s.empty()) {
    size_t colon = s.find(':');
    std::string_view piece = s.substr(0, colon);
    if (colon == std::string_view::npos && piece.find('.') != std::string_view::npos) {
      if (!IsIPv4(piece)) return false;
      groups += 2;
      break;
    }
    if (!IsH16(piece)) return false;
    ++groups;
    if (colon == std::string_view::npos) break;
    s.remove_prefix(colon + 1);
    if (s.starts_with(":")) {
      if (compressed) return false;
      compressed = true;
      s.remove_prefix(1);
    } else if (s.empty()) {
      return false;  // a single trailing ":"
    }
  }
  return compressed ? groups <= 7 : groups == 8;
}

// IPvFuture: "v" 1*HEXDIG "." 1*( unreserved / sub-delims / ":" ).
bool IsIPvFuture(std::string_view s) {
  if (s.size() < 4 || (s[0] != 'v' && s[0] != 'V')) return false;
  size_t dot = s.find('.');
  if (dot == std::string_view::npos || dot == 1 || dot + 1 == s.size()) return false;
  return std::ranges::all_of(s.substr(1, dot - 1), IsHex) &&
         std::ranges::all_of(s.substr(dot + 1), InUserinfo);
}

// The inside of "[...]": an IPvFuture, or an IPv6 address with an optional
// zone (RFC 6874: "%25" and the escaped zone name) for link-local peers.
bool IsIPLiteral(std::string_view s) {
  if (IsIPvFuture(s)) return true;
  size_t zone = s.find("%25");
  if (zone == std::string_view::npos) return IsIPv6(s);
  std::string_view name = s.substr(zone + 3);
  return IsIPv6(s.substr(0, zone)) && !name.empty() &&
         FindInvalid(name, IsUnreserved) == std::string_view::npos;
}

Result<Authority> ParseAuthority(std::string_view text, std::string_view part) {
  Authority authority;
  if (size_t at = part.rfind('@'); at != std::string_view::npos) {
    VX_TRY(CheckPart(text, part.substr(0, at), InUserinfo, kUserinfo));
    authority.userinfo = std::string(part.substr(0, at));
    part.remove_prefix(at + 1);
  }
  std::string_view host = part;
  std::string_view after_host;
  if (part.starts_with("[")) {
    size_t close = part.find(']');
    if (close == std::string_view::npos) return Fail(ParseError(text, "missing \"]\" in host"));
    host = part.substr(0, close + 1);
    if (!IsIPLiteral(host.substr(1, host.size() - 2))) {
      return Fail(ParseError(text, util::Format("invalid IP literal %q in host", host)));
    }
    after_host = part.substr(close + 1);
    if (!after_host.empty() && after_host[0] != ':') {
      return Fail(ParseError(text, util::Format("unexpected %q after IP literal", after_host)));
    }
  } else {
    size_t colon = part.find(':');
    host = part.substr(0, colon);
    if (colon != std::string_view::npos) after_host = part.substr(colon);
    VX_TRY(CheckPart(text, host, InRegName, "host"));
  }
  authority.host = std::string(host);
  if (!after_host.empty()) {
    if (!std::ranges::all_of(after_host.substr(1), IsDigit)) {
      return Fail(ParseError(text, util::Format("invalid port %q after host", after_host)));
    }
    authority.port = std::string(after_host.substr(1));
  }
  return authority;
}

// Section 5.2.3: the reference path replaces the last segment of the base's.
std::string Merge(const Url& base, std::string_view path) {
  if (base.authority && base.path.empty()) return "/" + std::string(path);
  size_t slash = base.path.rfind('/');
  if (slash == std::string::npos) return std::string(path);
  return base.path.substr(0, slash + 1) + std::string(path);
}

void DropLastSegment(std::string& out) {
  size_t slash = out.rfind('/');
  out.erase(slash == std::string::npos ? 0 : slash);
}

// Section 5.2.4, step by step, with `in` as the input buffer.
std::string RemoveDotSegments(std::string_view in) {
  std::string out;
  while (!in.empty()) {
    if (in.starts_with("../")) {
      in.remove_prefix(3);
    } else if (in.starts_with("./")) {
      in.remove_prefix(2);
    } else if (in.starts_with("/./")) {
      in.remove_prefix(2);
    } else if (in == "/.") {
      in = "/";
    } else if (in.starts_with("/../")) {
      in.remove_prefix(3);
      DropLastSegment(out);
    } else if (in == "/..") {
      in = "/";
      DropLastSegment(out);
    } else if (in == "." || in == "..") {
      in = {};
    } else {
      size_t end = std::min(in.find('/', 1), in.size());
      out.append(in.substr(0, end));
      in.remove_prefix(end);
    }
  }
  return out;
}

std::string Recompose(const Url& url, std::optional<std::string> userinfo) {
  std::string text;
  if (!url.scheme.empty()) text += url.scheme + ":";
  if (url.authority) {
    text += "//";
    if (userinfo) text += *userinfo + "@";
    text += url.authority->host;
    if (url.authority->port) text += ":" + *url.authority->port;
  } else if (url.path.starts_with("//")) {
    text += "/.";
  } else if (url.scheme.empty() &&
             url.path.substr(0, url.path.find('/')).find(':') != std::string::npos) {
    text += "./";
  }
  text += url.path;
  if (url.query) text += "?" + *url.query;
  if (url.fragment) text += "#" + *url.fragment;
  return text;
}

// Appends text with the form encoding: unreserved bytes stay, a space is
// "+", every other byte is "%XX".
void AppendFormEscaped(std::string& out, std::string_view text) {
  static constexpr char kHexDigits[] = "0123456789ABCDEF";
  for (unsigned char c : text) {
    if (IsUnreserved(c)) {
      out += static_cast<char>(c);
    } else if (c == ' ') {
      out += '+';
    } else {
      out += '%';
      out += kHexDigits[c >> 4];
      out += kHexDigits[c & 0xF];
    }
  }
}

Result<std::string> FormUnescape(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '+') {
      out += ' ';
    } else if (text[i] != '%') {
      out += text[i];
    } else if (i + 2 < text.size() && IsHex(text[i + 1]) && IsHex(text[i + 2])) {
      out += static_cast<char>(HexValue(text[i + 1]) * 16 + HexValue(text[i + 2]));
      i += 2;
    } else {
      return Fail(util::Format("invalid URL escape %q", text.substr(i, 3)));
    }
  }
  return out;
}

}  // namespace

std::string Url::String() const {
  return Recompose(*this, authority ? authority->userinfo : std::nullopt);
}

std::string Url::Redacted() const {
  std::optional<std::string> userinfo = authority ? authority->userinfo : std::nullopt;
  if (userinfo) {
    if (size_t colon = userinfo->find(':'); colon != std::string::npos) {
      userinfo = userinfo->substr(0, colon + 1) + "xxxxx";
    }
  }
  return Recompose(*this, userinfo);
}

std::string RedactedUrl(std::string_view text) {
  auto url = ParseUrl(text);
  return url ? url->Redacted() : RedactedText(text);
}

Result<Url> ParseUrl(std::string_view text) {
  for (unsigned char c : text) {
    if (c < 0x20 || c == 0x7F) return Fail(ParseError(text, "invalid control character in URL"));
  }
  Url url;
  std::string_view rest = text;
  if (size_t hash = rest.find('#'); hash != std::string_view::npos) {
    VX_TRY(CheckPart(text, rest.substr(hash + 1), InQuery, "fragment"));
    url.fragment = std::string(rest.substr(hash + 1));
    rest = rest.substr(0, hash);
  }
  if (size_t question = rest.find('?'); question != std::string_view::npos) {
    VX_TRY(CheckPart(text, rest.substr(question + 1), InQuery, "query"));
    url.query = std::string(rest.substr(question + 1));
    rest = rest.substr(0, question);
  }
  size_t colon = rest.find(':');
  if (colon == 0) return Fail(ParseError(text, "missing protocol scheme"));
  if (colon < rest.find('/') && IsValidScheme(rest.substr(0, colon))) {
    url.scheme = std::string(rest.substr(0, colon));
    rest.remove_prefix(colon + 1);
  }
  if (rest.starts_with("//")) {
    size_t slash = std::min(rest.find('/', 2), rest.size());
    auto authority = ParseAuthority(text, rest.substr(2, slash - 2));
    if (!authority) return Fail(std::move(authority.error()));
    url.authority = std::move(*authority);
    rest.remove_prefix(slash);
  }
  VX_TRY(CheckPart(text, rest, InPath, "path"));
  // RFC 3986 section 4.2: without a scheme, "a:b" would read as one.
  if (url.scheme.empty() && !url.authority &&
      rest.substr(0, rest.find('/')).find(':') != std::string_view::npos) {
    return Fail(ParseError(text, "first path segment in URL cannot contain colon"));
  }
  url.path = std::string(rest);
  return url;
}

Url Resolve(const Url& base, const Url& reference) {
  Url target;
  if (!reference.scheme.empty()) {
    target.scheme = reference.scheme;
    target.authority = reference.authority;
    target.path = RemoveDotSegments(reference.path);
    target.query = reference.query;
  } else {
    if (reference.authority) {
      target.authority = reference.authority;
      target.path = RemoveDotSegments(reference.path);
      target.query = reference.query;
    } else {
      if (reference.path.empty()) {
        target.path = base.path;
        target.query = reference.query ? reference.query : base.query;
      } else {
        target.path = RemoveDotSegments(
            reference.path.starts_with("/") ? reference.path : Merge(base, reference.path));
        target.query = reference.query;
      }
      target.authority = base.authority;
    }
    target.scheme = base.scheme;
  }
  target.fragment = reference.fragment;
  return target;
}

std::string EncodeForm(const FormValues& values) {
  std::string out;
  for (const auto& [key, list] : values) {
    for (const auto& value : list) {
      if (!out.empty()) out += '&';
      AppendFormEscaped(out, key);
      out += '=';
      AppendFormEscaped(out, value);
    }
  }
  return out;
}

Result<FormValues> ParseQuery(std::string_view raw) {
  FormValues values;
  while (!raw.empty()) {
    size_t amp = std::min(raw.find('&'), raw.size());
    std::string_view piece = raw.substr(0, amp);
    raw.remove_prefix(std::min(amp + 1, raw.size()));
    if (piece.empty()) continue;
    if (piece.find(';') != std::string_view::npos) {
      return Fail("invalid semicolon separator in query");
    }
    size_t eq = std::min(piece.find('='), piece.size());
    auto key = FormUnescape(piece.substr(0, eq));
    if (!key) return Fail(std::move(key.error()));
    auto value = FormUnescape(piece.substr(std::min(eq + 1, piece.size())));
    if (!value) return Fail(std::move(value.error()));
    values[std::move(*key)].push_back(std::move(*value));
  }
  return values;
}

Result<Url> AddQueryValue(Url url, const std::string& key, std::string value) {
  auto values = ParseQuery(url.query.value_or(""));
  if (!values) return Fail(std::move(values.error()));
  (*values)[key].push_back(std::move(value));
  url.query = EncodeForm(*values);
  return url;
}

}  // namespace vantrix::client
