// URI references: the input is a base and a reference, separated by the
// first line feed (which no URL may hold). Beyond not crashing:
//  - an accepted text comes back unchanged from String(), and the redacted
//    form parses to the same URL apart from the password;
//  - resolving the reference against the base gives a URL whose String()
//    parses, gives the same text back, and resolves against the same base
//    to the same URL again (RFC 3986 section 5.2, so the guards that keep
//    "//" paths and "a:b" segments from reading back as authorities and
//    schemes are exercised), where the base is absolute and the path is
//    free of dot segments;
//  - a resolved path holds no "." or ".." segment, and a resolved URL with
//    a scheme and such a path resolves to itself;
//  - the empty reference gives the base without its fragment.

#include "client/url.h"
#include "fuzz_check.h"

using vantrix::client::ParseUrl;
using vantrix::client::Resolve;
using vantrix::client::Url;

namespace {

void CheckParsed(std::string_view text, const Url& url) {
  FUZZ_CHECK(url.String() == text);
  auto redacted = ParseUrl(url.Redacted());
  FUZZ_CHECK(redacted.has_value());
  Url without_password = url;
  if (without_password.authority && redacted->authority) {
    redacted->authority->userinfo.reset();
    without_password.authority->userinfo.reset();
  }
  FUZZ_CHECK(*redacted == without_password);
}

bool HasDotSegment(std::string_view path) {
  for (;;) {
    size_t slash = path.find('/');
    std::string_view segment = path.substr(0, slash);
    if (segment == "." || segment == "..") return true;
    if (slash == std::string_view::npos) return false;
    path.remove_prefix(slash + 1);
  }
}

// RFC 3986 resolves against absolute bases only. A base without scheme or
// authority acts as one while a result cannot take its path a second time:
// the result's path is absolute, or relative and the base's path has no
// directory part.
bool BaseActsAbsolute(const Url& base, const Url& target) {
  if (!base.scheme.empty() || base.authority || target.path.starts_with("/")) return true;
  return !target.path.empty() && base.path.find('/') == std::string::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text = vantrix::fuzz::AsText(data, size);
  size_t newline = text.find('\n');
  std::string_view base_text = text.substr(0, newline);
  std::string_view reference_text =
      newline == std::string_view::npos ? std::string_view() : text.substr(newline + 1);

  auto base = ParseUrl(base_text);
  if (base) CheckParsed(base_text, *base);
  auto reference = ParseUrl(reference_text);
  if (reference) CheckParsed(reference_text, *reference);
  if (!base || !reference) return 0;

  Url target = Resolve(*base, *reference);
  std::string target_text = target.String();
  auto reparsed = ParseUrl(target_text);
  FUZZ_CHECK(reparsed.has_value());
  FUZZ_CHECK(reparsed->String() == target_text);
  // An empty reference keeps the base's path as it is, dot segments and all,
  // which a second resolution would remove.
  if (BaseActsAbsolute(*base, target) && !HasDotSegment(target.path))
    FUZZ_CHECK(Resolve(*base, *reparsed) == target);

  bool path_resolved =
      !reference->scheme.empty() || reference->authority || !reference->path.empty();
  if (path_resolved) FUZZ_CHECK(!HasDotSegment(target.path));
  if (!target.scheme.empty() && !HasDotSegment(target.path))
    FUZZ_CHECK(Resolve(*base, target) == target);

  Url without_fragment = *base;
  without_fragment.fragment.reset();
  FUZZ_CHECK(Resolve(*base, Url{}) == without_fragment);
  return 0;
}
