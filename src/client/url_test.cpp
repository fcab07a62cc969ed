/*
 * Tests for the URL code, table-driven. ParseUrl is checked for its split into components, for
 * giving the text back through String() and for its error messages. Resolve is checked against the
 * RFC 3986 examples and the client's own base URLs. Redaction, form encoding, query parsing and
 * AddQueryValue each get their own tables. Most tests go from text through MustParse, then Resolve
 * or a helper, then String(), so one comparison covers parsing, resolution and recomposition
 * together.
 */
#include "client/url.h"

#include <gtest/gtest.h>

#include <ostream>

namespace vantrix::client {

// gtest finds PrintTo through argument-dependent lookup, so it must sit in the namespace of Url
// for failed EXPECT_EQs on Url values to print the recomposed text instead of raw bytes.
void PrintTo(const Url& url, std::ostream* os) {
  *os << '"' << url.String() << '"';
}

namespace {

// Uses EXPECT, not ASSERT, so one bad text reports and the test goes on. The empty Url it then
// returns makes the later comparison fail with its own message instead of crashing. The streamed
// message is only evaluated when the expectation fails, so error() is read only when there is an
// error.
Url MustParse(std::string_view text) {
  auto url = ParseUrl(text);
  EXPECT_TRUE(url.has_value()) << text << ": " << url.error().message;
  return url.value_or(Url{});
}

// Compares text rather than Url fields, so each resolve case also exercises the "/." and "./"
// guards in String().
std::string ResolveText(std::string_view base, std::string_view reference) {
  return Resolve(MustParse(base), MustParse(reference)).String();
}

struct ResolveCase {
  const char* reference;
  const char* want;
};

// All cases share one EXPECT_EQ line, so SCOPED_TRACE names the reference that failed.
void ExpectResolved(std::string_view base, const std::vector<ResolveCase>& cases) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reference);
    EXPECT_EQ(ResolveText(base, c.reference), c.want);
  }
}

// The normal examples of RFC 3986 section 5.4.1. For "../g", Merge gives "/b/c/../g".
// RemoveDotSegments copies "/b" and "/c", then "/../" drops "/c" and "/g" follows, giving "/b/g".
// "?y" has an empty path, so the base path stays and only the query is replaced.
TEST(Resolve, RfcNormalExamples) {
  ExpectResolved("http://a/b/c/d;p?q", {
                                           {"g:h", "g:h"},
                                           {"g", "http://a/b/c/g"},
                                           {"./g", "http://a/b/c/g"},
                                           {"g/", "http://a/b/c/g/"},
                                           {"/g", "http://a/g"},
                                           {"//g", "http://g"},
                                           {"?y", "http://a/b/c/d;p?y"},
                                           {"g?y", "http://a/b/c/g?y"},
                                           {"#s", "http://a/b/c/d;p?q#s"},
                                           {"g#s", "http://a/b/c/g#s"},
                                           {"g?y#s", "http://a/b/c/g?y#s"},
                                           {";x", "http://a/b/c/;x"},
                                           {"g;x", "http://a/b/c/g;x"},
                                           {"g;x?y#s", "http://a/b/c/g;x?y#s"},
                                           {"", "http://a/b/c/d;p?q"},
                                           {".", "http://a/b/c/"},
                                           {"./", "http://a/b/c/"},
                                           {"..", "http://a/b/"},
                                           {"../", "http://a/b/"},
                                           {"../g", "http://a/b/g"},
                                           {"../..", "http://a/"},
                                           {"../../", "http://a/"},
                                           {"../../g", "http://a/g"},
                                       });
}

// The abnormal examples of section 5.4.2. Surplus ".." at the root vanish because DropLastSegment
// on an empty output erases nothing. "http:g" has a scheme, so in the strict form it keeps its own
// path instead of inheriting from the base.
TEST(Resolve, RfcAbnormalExamples) {
  ExpectResolved("http://a/b/c/d;p?q", {
                                           {"../../../g", "http://a/g"},
                                           {"../../../../g", "http://a/g"},
                                           {"/./g", "http://a/g"},
                                           {"/../g", "http://a/g"},
                                           {"g.", "http://a/b/c/g."},
                                           {".g", "http://a/b/c/.g"},
                                           {"g..", "http://a/b/c/g.."},
                                           {"..g", "http://a/b/c/..g"},
                                           {"./../g", "http://a/b/g"},
                                           {"./g/.", "http://a/b/c/g/"},
                                           {"g/./h", "http://a/b/c/g/h"},
                                           {"g/../h", "http://a/b/c/h"},
                                           {"g;x=1/./y", "http://a/b/c/g;x=1/y"},
                                           {"g;x=1/../y", "http://a/b/c/y"},
                                           {"g?y/./x", "http://a/b/c/g?y/./x"},
                                           {"g?y/../x", "http://a/b/c/g?y/../x"},
                                           {"g#s/./x", "http://a/b/c/g#s/./x"},
                                           {"g#s/../x", "http://a/b/c/g#s/../x"},
                                           {"http:g", "http:g"},
                                       });
}

// A base with no trailing "/" loses its last segment, so "auth/login" against ".../base" gives
// "/auth/login". A base with an authority and an empty path makes Merge prefix "/". A query on the
// base survives only when the reference is empty.
TEST(Resolve, ServerPathsAgainstBaseUrl) {
  struct Case {
    const char* base;
    const char* reference;
    const char* want;
  } cases[] = {
      {"https://127.0.0.1:8443/base", "/auth/login", "https://127.0.0.1:8443/auth/login"},
      {"https://127.0.0.1:8443/base", "auth/login", "https://127.0.0.1:8443/auth/login"},
      {"https://127.0.0.1:8443/base/", "auth/login", "https://127.0.0.1:8443/base/auth/login"},
      {"https://127.0.0.1:8443", "auth/login", "https://127.0.0.1:8443/auth/login"},
      {"https://127.0.0.1:8443/base", "https://other.example:9443/x/login",
       "https://other.example:9443/x/login"},
      {"https://127.0.0.1:8443/base", "//other.example/login", "https://other.example/login"},
      {"https://127.0.0.1:8443/base?tenant=1", "", "https://127.0.0.1:8443/base?tenant=1"},
      {"https://127.0.0.1:8443/base?tenant=1", "/ca/host", "https://127.0.0.1:8443/ca/host"},
      {"https://127.0.0.1:8443/base", "/ca/host?x=1", "https://127.0.0.1:8443/ca/host?x=1"},
      {"https://[::1]:8443/", "register", "https://[::1]:8443/register"},
      // An empty base keeps the reference relative; the transport refuses it.
      {"", "/login", "/login"},
      {"", "login", "login"},
      {"", "", ""},
  };
  // The trace joins base and reference, since the same reference recurs with several bases.
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.base) + " + " + c.reference);
    EXPECT_EQ(ResolveText(c.base, c.reference), c.want);
  }
}

// Paths that only resolution produces must not read back as a scheme or an
// authority once written out.
TEST(Resolve, AmbiguousPathsStayPaths) {
  // "./a:b" parses because its first segment "." holds no colon. Merge against the empty base
  // returns it unchanged, and RemoveDotSegments strips "./", leaving "a:b". String() must then put
  // "./" back, or a reparse would read scheme "a".
  Url colon = Resolve(Url{}, MustParse("./a:b"));
  EXPECT_EQ(colon.path, "a:b");
  EXPECT_EQ(colon.String(), "./a:b");
  EXPECT_EQ(MustParse(colon.String()).scheme, "");

  // Merge gives "/a/../..//g". The first "/../" drops "/a", and the second finds nothing to drop.
  // The remaining "//g" is copied as "/" and then "/g". Without an authority, String() writes
  // "/.//g", which reparses as a path instead of the host "g".
  Url slashes = Resolve(MustParse("s:/a/b"), MustParse("../..//g"));
  EXPECT_EQ(slashes.path, "//g");
  EXPECT_EQ(slashes.String(), "s:/.//g");
  EXPECT_FALSE(MustParse(slashes.String()).authority.has_value());
}

TEST(ParseUrl, Components) {
  struct Case {
    const char* text;
    Url want;
  } cases[] = {
      {"https://user:pw@127.0.0.1:8443/ca/host?certId=x#frag",
       Url{"https", Authority{"user:pw", "127.0.0.1", "8443"}, "/ca/host", "certId=x", "frag"}},
      {"http://[::1]:80", Url{"http", Authority{std::nullopt, "[::1]", "80"}, "", {}, {}}},
      {"http://h:/", Url{"http", Authority{std::nullopt, "h", ""}, "/", {}, {}}},
      {"http://@h", Url{"http", Authority{"", "h", std::nullopt}, "", {}, {}}},
      {"file:///etc/x", Url{"file", Authority{}, "/etc/x", {}, {}}},
      {"mailto:a@b", Url{"mailto", {}, "a@b", {}, {}}},
      {"/auth/login", Url{"", {}, "/auth/login", {}, {}}},
      {"auth/login?", Url{"", {}, "auth/login", "", {}}},
      {"#", Url{"", {}, "", {}, ""}},
      {"", Url{}},
      {"//h/p", Url{"", Authority{std::nullopt, "h", std::nullopt}, "/p", {}, {}}},
      {"/a:b/c", Url{"", {}, "/a:b/c", {}, {}}},
      {"./a:b", Url{"", {}, "./a:b", {}, {}}},
      {"/a?b?c#d?e/f", Url{"", {}, "/a", "b?c", "d?e/f"}},
  };
  // Url's defaulted operator== compares all five components, the optional ones by presence as well
  // as by text.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(MustParse(c.text), c.want);
  }
}

// Nothing is decoded or case-folded, so "HTTPS", "%2f", the zone "%25eth0" and the empty "?#" all
// come back byte for byte.
TEST(ParseUrl, StringGivesTextBack) {
  const char* texts[] = {
      "https://127.0.0.1:8443/ca/host?certId=x",
      "HTTPS://Example.COM/A%2fB/%7Euser",
      "http://a/b/c/d;p?q=1&r=a+b%26c#s/../x",
      "http://h:/",
      "http://@h/",
      "http://u:p@h:1/?#",
      "http://[fe80::1%25eth0]:8080/",
      "http://[v1.fe::a]/",
      "http://[::ffff:192.0.2.1]/",
      "http://[1:2:3:4:5:6:7:8]/",
      "http://[1::]/",
      "urn:example:a:b",
      "/a/./b/../c",
      "a/b;c=d/..",
      "?",
      "",
      "//h",
      "/path/with!$&'()*+,;=:@",
  };
  for (const char* text : texts) {
    SCOPED_TRACE(text);
    EXPECT_EQ(MustParse(text).String(), text);
  }
}

// A null error means the text must parse. Error texts carry RedactedText's output. In "b:c:d@h:x"
// the last "@" ends the userinfo and the first ":" starts the password, so "c:d" becomes "xxxxx".
// In "a@b@c" the userinfo "a@b" holds an "@", which fails without showing any byte.
TEST(ParseUrl, RejectsWhatIsNoReference) {
  struct Case {
    const char* text;
    const char* error;
  } cases[] = {
      {"http://h/a\nb", "parse \"http://h/a\\nb\": invalid control character in URL"},
      {"http://h/\x7f", "parse \"http://h/\\x7f\": invalid control character in URL"},
      {"http://h/a b", "parse \"http://h/a b\": invalid character \" \" in path"},
      {"http://a b/", "parse \"http://a b/\": invalid character \" \" in host"},
      {"/x?a b", "parse \"/x?a b\": invalid character \" \" in query"},
      {"/x#a#b", "parse \"/x#a#b\": invalid character \"#\" in fragment"},
      {"/x#a b", "parse \"/x#a b\": invalid character \" \" in fragment"},
      {"/x%zz", "parse \"/x%zz\": invalid URL escape \"%zz\""},
      {"/x%4", "parse \"/x%4\": invalid URL escape \"%4\""},
      {"/x?y=%", "parse \"/x?y=%\": invalid URL escape \"%\""},
      {"http://h:80x/", "parse \"http://h:80x/\": invalid port \":80x\" after host"},
      {"http://h:1:2/", "parse \"http://h:1:2/\": invalid port \":1:2\" after host"},
      {"1a:b", "parse \"1a:b\": first path segment in URL cannot contain colon"},
      {"a b:c", "parse \"a b:c\": invalid character \" \" in path"},
      {"auth:x/login", nullptr},  // a valid scheme "auth": accepted
      {":login", "parse \":login\": missing protocol scheme"},
      {"http://[::1/", "parse \"http://[::1/\": missing \"]\" in host"},
      {"http://[::g]/", "parse \"http://[::g]/\": invalid IP literal \"[::g]\" in host"},
      {"http://[1::2::3]/",
       "parse \"http://[1::2::3]/\": invalid IP literal \"[1::2::3]\" in host"},
      {"http://[1:2:3:4:5:6:7]/",
       "parse \"http://[1:2:3:4:5:6:7]/\": invalid IP literal \"[1:2:3:4:5:6:7]\" in host"},
      {"http://[1:2:3:4:5:6:7:8:9]/",
       "parse \"http://[1:2:3:4:5:6:7:8:9]/\": invalid IP literal \"[1:2:3:4:5:6:7:8:9]\" in host"},
      {"http://[12345::]/",
       "parse \"http://[12345::]/\": invalid IP literal \"[12345::]\" in host"},
      // A password is never shown, not even the bytes that broke it.
      {"http://bob:se cret@h/", "parse \"http://bob:xxxxx@h/\": invalid user information"},
      {"http://bob:p%zz@h/", "parse \"http://bob:xxxxx@h/\": invalid user information"},
      {"http://bob:pw@a b/", "parse \"http://bob:xxxxx@a b/\": invalid character \" \" in host"},
      {"http://bob@a b/", "parse \"http://bob@a b/\": invalid character \" \" in host"},
      {"http://b:c:d@h:x/", "parse \"http://b:xxxxx@h:x/\": invalid port \":x\" after host"},
      {"http://[::1.2.3.256]/",
       "parse \"http://[::1.2.3.256]/\": invalid IP literal \"[::1.2.3.256]\" in host"},
      {"http://[::01.2.3.4]/",
       "parse \"http://[::01.2.3.4]/\": invalid IP literal \"[::01.2.3.4]\" in host"},
      {"http://[1:]/", "parse \"http://[1:]/\": invalid IP literal \"[1:]\" in host"},
      {"http://[]/", "parse \"http://[]/\": invalid IP literal \"[]\" in host"},
      {"http://[fe80::1%eth0]/",
       "parse \"http://[fe80::1%eth0]/\": invalid IP literal \"[fe80::1%eth0]\" in host"},
      {"http://[::1]x/", "parse \"http://[::1]x/\": unexpected \"x\" after IP literal"},
      {"http://h]/", "parse \"http://h]/\": invalid character \"]\" in host"},
      {"http://a@b@c/", "parse \"http://a@b@c/\": invalid user information"},
      {"/caf\xc3\xa9", "parse \"/café\": invalid character \"\\xc3\" in path"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // ASSERT_FALSE stops the case before error() is read from a result that holds a value.
    auto url = ParseUrl(c.text);
    if (c.error == nullptr) {
      EXPECT_TRUE(url.has_value());
    } else {
      ASSERT_FALSE(url.has_value());
      EXPECT_EQ(url.error().message, c.error);
    }
  }
}

// Redacted() replaces only what follows the first ":" of the userinfo, and a userinfo without a
// colon stays whole.
TEST(Url, RedactedHidesOnlyThePassword) {
  EXPECT_EQ(MustParse("https://bob:secret@h/x?q").Redacted(), "https://bob:xxxxx@h/x?q");
  EXPECT_EQ(MustParse("https://bob@h/x").Redacted(), "https://bob@h/x");
  EXPECT_EQ(MustParse("/x").Redacted(), "/x");
  // Text that does not parse is redacted by its delimiters alone.
  EXPECT_EQ(RedactedUrl("https://bob:secret@a b/x"), "https://bob:xxxxx@a b/x");
  EXPECT_EQ(RedactedUrl("https://bob:s@cret@a b/"), "https://bob:xxxxx@a b/");
  EXPECT_EQ(RedactedUrl("https://a b/x@y:z"), "https://a b/x@y:z");
  EXPECT_EQ(RedactedUrl("bob:secret@a b"), "bob:secret@a b");
}

// FormValues is a std::map, so keys come out in byte order: "B" (0x42) before "b" (0x62) before
// the 0xC3 lead byte. A key with no values writes nothing, not even "&".
TEST(EncodeForm, Table) {
  struct Case {
    FormValues values;
    const char* want;
  } cases[] = {
      {{{"email", {"a b&c"}}, {"password", {"p"}}}, "email=a+b%26c&password=p"},
      {{{"password", {"p"}}, {"email", {"e"}}}, "email=e&password=p"},
      {{{"k", {"AZaz09-_.~"}}}, "k=AZaz09-_.~"},
      {{{"k", {"+%/?=#*!'\"\\"}}}, "k=%2B%25%2F%3F%3D%23%2A%21%27%22%5C"},
      {{{"k", {"caf\xc3\xa9\n\x7f\xff"}}}, "k=caf%C3%A9%0A%7F%FF"},
      {{{"a key", {""}}}, "a+key="},
      {{{"certId", {"old", "new"}}, {"x", {"1"}}}, "certId=old&certId=new&x=1"},
      {{{"b", {"1"}}, {"B", {"2"}}, {"\xc3\xa9", {"3"}}}, "B=2&b=1&%C3%A9=3"},
      {{{"none", {}}}, ""},
      {{}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(EncodeForm(c.values), c.want);
  }
}

// Only the first "=" splits a piece, a key alone maps to "", and lowercase hex such as "%2b"
// decodes like uppercase. "%00" yields a NUL byte, hence the std::string with an explicit length
// of 3.
TEST(ParseQuery, Values) {
  struct Case {
    const char* raw;
    FormValues want;
  } cases[] = {
      {"", {}},
      {"x=1", {{"x", {"1"}}}},
      {"&&x=1&&", {{"x", {"1"}}}},
      {"flag", {{"flag", {""}}}},
      {"a=1&b=2&a=3", {{"a", {"1", "3"}}, {"b", {"2"}}}},
      {"a+b=c+d%26e%2b", {{"a b", {"c d&e+"}}}},
      {"k=a=b", {{"k", {"a=b"}}}},
      {"=v", {{"", {"v"}}}},
      {"k=%C3%A9%00", {{"k", {std::string("\xc3\xa9\0", 3)}}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.raw);
    auto values = ParseQuery(c.raw);
    ASSERT_TRUE(values.has_value()) << values.error().message;
    EXPECT_EQ(*values, c.want);
  }
}

// A ";" fails even in a piece of its own after "&". An escape error shows at most three bytes from
// the "%", so a trailing "%" shows alone.
TEST(ParseQuery, Failures) {
  struct Case {
    const char* raw;
    const char* error;
  } cases[] = {
      {"a=1;b=2", "invalid semicolon separator in query"},
      {"x=1&;", "invalid semicolon separator in query"},
      {"a=%zz", "invalid URL escape \"%zz\""},
      {"a%4=1", "invalid URL escape \"%4\""},
      {"a=1%", "invalid URL escape \"%\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.raw);
    auto values = ParseQuery(c.raw);
    ASSERT_FALSE(values.has_value());
    EXPECT_EQ(values.error().message, c.error);
  }
}

// The whole query is re-encoded by EncodeForm. Keys are sorted, "%7e" comes back as "~" because it
// is unreserved, and an empty query "?" contributes no piece. The fragment is untouched, and the
// absolute path replaces "/base".
TEST(AddQueryValue, RevocationEndpoint) {
  struct Case {
    const char* path;
    const char* id;
    const char* want;
  } cases[] = {
      {"/ca/host", "cn__alice__0", "https://127.0.0.1:8443/ca/host?certId=cn__alice__0"},
      {"/ca/host?x=1", "cn__alice__0", "https://127.0.0.1:8443/ca/host?certId=cn__alice__0&x=1"},
      {"/ca/host?certId=old", "cn__alice__0",
       "https://127.0.0.1:8443/ca/host?certId=old&certId=cn__alice__0"},
      {"/ca/host?", "cn__alice__0", "https://127.0.0.1:8443/ca/host?certId=cn__alice__0"},
      {"/ca/host?b=%7e&a=x+y", "id", "https://127.0.0.1:8443/ca/host?a=x+y&b=~&certId=id"},
      {"/ca/host#top", "id", "https://127.0.0.1:8443/ca/host?certId=id#top"},
      {"/ca/host", "my cn&x__alice__1",
       "https://127.0.0.1:8443/ca/host?certId=my+cn%26x__alice__1"},
  };
  Url base = MustParse("https://127.0.0.1:8443/base");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto url = AddQueryValue(Resolve(base, MustParse(c.path)), "certId", c.id);
    ASSERT_TRUE(url.has_value()) << url.error().message;
    EXPECT_EQ(url->String(), c.want);
  }
}

// ParseQuery's failure reaches the caller unchanged, and no query value is added.
TEST(AddQueryValue, RefusesSemicolonQuery) {
  auto url = AddQueryValue(MustParse("https://h/ca/host?a=1;b=2"), "certId", "x");
  ASSERT_FALSE(url.has_value());
  EXPECT_EQ(url.error().message, "invalid semicolon separator in query");
}

}  // namespace
}  // namespace vantrix::client
