/*
 * Tests ParseIni through small tables of config texts, each row naming one section and key and the
 * value expected there. ExpectValues parses each row's text on its own and reads the value back
 * through ValueOf. A few tests inspect the parsed document directly to check order, or expect
 * parsing to fail and check the error message. The tables are grouped by rule: line handling and
 * white space, section headers, key names, plain values, values taken exactly, and continued
 * values.
 */
#include "config/ini_parser.h"

#include <gtest/gtest.h>

#include <optional>

#include "util/quote.h"

namespace vantrix::config {
namespace {

// Gives nullopt when either the section or the key is missing, so a row can tell a missing key
// apart from a key whose value is empty.
std::optional<std::string> ValueOf(const IniDocument& document, std::string_view section,
                                   std::string_view key) {
  const IniSection* found_section = document.Find(section);
  if (!found_section) return std::nullopt;
  const IniKey* found_key = found_section->Find(key);
  if (!found_key) return std::nullopt;
  return found_key->value;
}

struct ValueCase {
  const char* text;
  const char* section;
  const char* key;
  const char* want;  // nullptr: the key must not exist
};

void ExpectValues(const std::vector<ValueCase>& cases) {
  for (const ValueCase& c : cases) {
    // Each failure is labelled with the row's text, section and key, so the failing row in a long
    // table can be found.
    SCOPED_TRACE(util::Quote(c.text) + " [" + c.section + "] " + c.key);
    Result<IniDocument> document = ParseIni(c.text);
    // ASSERT_TRUE returns from ExpectValues, so a text that fails to parse also skips the rows
    // after it in that table.
    ASSERT_TRUE(document) << document.error().message;
    std::optional<std::string> got = ValueOf(*document, c.section, c.key);
    // A nullptr want means the key must be absent; an empty string instead requires the key to
    // exist with an empty value.
    if (c.want == nullptr) {
      EXPECT_EQ(got, std::nullopt);
    } else {
      EXPECT_EQ(got, std::optional<std::string>(c.want));
    }
  }
}

// Only a mark at the very start is dropped: in "\xFF\xFEk = \xFF\xFE" the same bytes after "="
// stay in the value.
TEST(ParseIni, LinesAndWhiteSpace) {
  ExpectValues({
      {"\xEF\xBB\xBF[agent]\nk = v", "agent", "k", "v"},
      {"\xFE\xFF[agent]\nk = v", "agent", "k", "v"},
      {"\xFF\xFEk = v", "DEFAULT", "k", "v"},
      {"\xFF\xFEk = \xFF\xFE", "DEFAULT", "k", "\xFF\xFE"},  // no conversion past the mark
      {"  \t[agent]\n    k = v\n", "agent", "k", "v"},
      {"[agent]\r\nk = v\r\n", "agent", "k", "v"},
      {"[agent]\r\n\r\n  \r\nk : v\r\n", "agent", "k", "v"},
      {"[agent]\nk=v", "agent", "k", "v"},
      {"[agent]\nk:v=w", "agent", "k", "v=w"},
      {"[agent]\nk=v:w", "agent", "k", "v:w"},
      {"[agent]\n  a  b  = v", "agent", "a  b", "v"},
      {"# k = 1\n; k = 2\n[agent]\n  # k = 3\n\t; k = 4\nk = 5", "agent", "k", "5"},
      {"# only a comment\n", "DEFAULT", "k", nullptr},
      {"", "DEFAULT", "k", nullptr},
  });
}

// Section names are matched byte for byte, with no trimming and no case folding. The header ends
// at the last "]", so "[a]b] trailing" names section "a]b" and the text after that "]" is ignored.
TEST(ParseIni, SectionHeaders) {
  ExpectValues({
      {"k = d\n[agent]\nj = a", "DEFAULT", "k", "d"},
      {"k = d\n[agent]\nj = a", "agent", "k", nullptr},
      {"[ agent ]\nk = v", " agent ", "k", "v"},
      {"[ agent ]\nk = v", "agent", "k", nullptr},
      {"[Agent]\nk = v", "agent", "k", nullptr},
      {"[a]b] trailing\nk = v", "a]b", "k", "v"},
      {"[agent] ; comment\nk = v", "agent", "k", "v"},
      {"[agent]\na = 1\n[server]\nb = 2\n[agent]\nc = 3", "agent", "a", "1"},
      {"[agent]\na = 1\n[server]\nb = 2\n[agent]\nc = 3", "agent", "c", "3"},
      {"[agent]\na = 1\n[server]\nb = 2\n[agent]\nc = 3", "agent", "b", nullptr},
      {"a = 1\n[agent]\n[DEFAULT]\nb = 2", "DEFAULT", "b", "2"},
      {"a = 1\n[agent]\n[DEFAULT]\nb = 2", "agent", "b", nullptr},
  });
}

// A bare or quoted "-" becomes "#n", counted per header. In "- = x" followed by "\"-\" = y", the
// quotes are removed first, the name is still "-", and so y is stored as "#2".
TEST(ParseIni, KeyNames) {
  ExpectValues({
      {"[s]\n\"a=b\" = v", "s", "a=b", "v"},
      {"[s]\n\"\"\"a:b\"\"\" : v", "s", "a:b", "v"},
      {"[s]\n`a=b:c` = v", "s", "a=b:c", "v"},
      {"[s]\n\"  spaced  \" = v", "s", "spaced", "v"},
      {"[s]\nKey = v", "s", "key", nullptr},
      {"[server]\nurl = a\nurl = b", "server", "url", "b"},
      {"- = x\n- = y", "DEFAULT", "#2", "y"},
      {"[s]\n- = x\n- = y", "s", "#1", "x"},
      {"[s]\n- = x\n\"-\" = y", "s", "#2", "y"},
      {"[a]\n- = x\n[b]\n- = y", "b", "#1", "y"},
      // Every header restarts the numbering, so a continued section reuses
      // its numbers and the later value wins.
      {"[a]\n- = x\n- = x2\n[b]\n- = y\n[a]\n- = z", "a", "#1", "z"},
      {"[a]\n- = x\n- = x2\n[b]\n- = y\n[a]\n- = z", "a", "#2", "x2"},
  });
}

// Comment text is cut at the first "#" or ";" before any quotes are stripped. "\"pa#ss\""
// therefore becomes "\"pa", and that value keeps its opening quote because it is no longer
// enclosed.
TEST(ParseIni, PlainValues) {
  ExpectValues({
      {"[s]\nk =", "s", "k", ""},
      {"[s]\nk =  \t\r", "s", "k", ""},
      {"[s]\nk = a  b \t\r", "s", "k", "a  b"},
      {"[agent]\ncrypto-dir = /srv/keys;old", "agent", "crypto-dir", "/srv/keys"},
      {"[s]\nk = pa#ss", "s", "k", "pa"},
      {"[s]\nk = v # comment", "s", "k", "v"},
      {"[s]\nk = # only a comment", "s", "k", ""},
      {"[s]\nk = \"quoted\"", "s", "k", "quoted"},
      {"[s]\nk = 'single'", "s", "k", "single"},
      {"[s]\nk = \"\"", "s", "k", ""},
      {"[s]\nk = \"", "s", "k", "\""},
      {"[s]\nk = '\"'", "s", "k", "\""},
      {"[s]\nk = \"a\"b\"", "s", "k", "\"a\"b\""},
      {"[s]\nk = 'it's'", "s", "k", "'it's'"},
      {"[s]\nk = \"mixed'", "s", "k", "\"mixed'"},
      {"[s]\nk = \"quoted\" # comment", "s", "k", "quoted"},
      // Plain quotes do not protect comment characters.
      {"[server]\npassword = \"pa#ss\"", "server", "password", "\"pa"},
      {"[server]\npassword = 'pa;ss'", "server", "password", "'pa"},
  });
}

// The closing quote is the last one on the first line that has one. "`a`b` tail" therefore gives
// "a`b". Lines in between are kept verbatim, so "[t]" inside a value opens no section.
TEST(ParseIni, ValuesTakenExactly) {
  ExpectValues({
      {"[agent]\ncrypto-dir = `/srv/keys;old`", "agent", "crypto-dir", "/srv/keys;old"},
      {"[s]\nk = \"\"\"pa#ss\"\"\"", "s", "k", "pa#ss"},
      {"[s]\nk = ` a # b ` ignored", "s", "k", " a # b "},
      {"[s]\nk = `a`b` tail", "s", "k", "a`b"},
      {"[s]\nk = `\"quoted\"`", "s", "k", "\"quoted\""},
      {"[s]\nk = `a\\`", "s", "k", "a\\"},
      {"[s]\nk = ``", "s", "k", ""},
      {"[s]\nk = `line1  \n  line2 ; x\nline3` tail\nnext = 1", "s", "k",
       "line1  \n  line2 ; x\nline3"},
      {"[s]\nk = `line1\nline2`\nnext = 1", "s", "next", "1"},
      {"[s]\nk = \"\"\"a\n\nb\"\"\"", "s", "k", "a\n\nb"},
      {"[s]\nk = `a\r\nb`\r\n", "s", "k", "a\r\nb"},
      {"[s]\nk = `a\nb`c`d", "s", "k", "a\nb`c"},
      {"[s]\nk = `a\n[t]\nb`", "s", "k", "a\n[t]\nb"},
      {"[s]\nk = `a\n[t]\nb`", "t", "b", nullptr},
  });
}

// Every following line is trimmed before it is joined. "a\\", "  b\\" and "\tc  " join to "abc",
// while the space before a backslash on the key line survives, so "a \\" followed by "b" gives "a
// b".
TEST(ParseIni, ContinuedValues) {
  ExpectValues({
      {"[s]\nk = a\\\n  b\\\n\tc  \nnext = 1", "s", "k", "abc"},
      {"[s]\nk = a\\\n  b\\\n\tc  \nnext = 1", "s", "next", "1"},
      {"[s]\nk = a \\\nb", "s", "k", "a b"},
      {"[s]\nk = a\\\r\nb\r\n", "s", "k", "ab"},
      {"[s]\nk = a\\\n\nnext = 1", "s", "k", "a"},
      {"[s]\nk = a\\\n \r\nnext = 1", "s", "next", "1"},
      {"[s]\nk = a\\", "s", "k", "a"},
      // A key line right after a continued line is part of the value.
      {"[s]\nk = a\\\nnext = 1", "s", "k", "anext = 1"},
      {"[s]\nk = a\\\nnext = 1", "s", "next", nullptr},
      // No comment cutting and no quote removal on a continued value.
      {"[s]\nk = a # b ; \\\n\"c\"", "s", "k", "a # b ; \"c\""},
      {"[s]\nk = \"a\\\nb\"", "s", "k", "\"ab\""},
  });
}

// s2 is seen again later but keeps its first place in the order. Setting x to 2 also keeps x ahead
// of z.
TEST(ParseIni, KeepsOrderOfFirstSight) {
  Result<IniDocument> document = ParseIni("b = 1\n[s2]\nx = 1\n[s1]\ny = 1\n[s2]\nz = 1\nx = 2\n");
  ASSERT_TRUE(document) << document.error().message;
  std::vector<std::string> sections;
  for (const IniSection& section : document->sections) sections.push_back(section.name);
  EXPECT_EQ(sections, (std::vector<std::string>{"DEFAULT", "s2", "s1"}));
  // Index 1 is s2 because the default section always sits at index 0.
  const IniSection& s2 = document->sections[1];
  ASSERT_EQ(s2.keys.size(), 2u);
  EXPECT_EQ(s2.keys[0].name, "x");
  EXPECT_EQ(s2.keys[0].value, "2");
  EXPECT_EQ(s2.keys[1].name, "z");
}

// These rows check only that parsing fails, not which message it gives.
TEST(ParseIni, SyntaxFailures) {
  const char* cases[] = {
      "word",
      "[agent]\nk = v\nword\n",
      "[agent]\nword\r\n",
      "[agent",
      "[agent\r\nk = v",
      "[]",
      "[]\r\n",
      "[agent]\n= v",
      "[agent]\n: v",
      "[agent]\n\"  \" = v",
      "[agent]\n\"key = v",
      "[agent]\n`key = v",
      "[agent]\n\"\"\"key\" = v",
      "[agent]\n\"key\" v",
      "[agent]\n`key`",
      "[agent]\nk = `abc\nno closing quote\n",
      "[agent]\nk = \"\"\"abc\n\"\"",
      "[agent]\nk = `",
      // Without the mark skipped, the header would be a line without "=".
      "\xEF\xBB[agent]",
  };
  for (const char* text : cases) {
    SCOPED_TRACE(util::Quote(text));
    Result<IniDocument> document = ParseIni(text);
    EXPECT_FALSE(document);
  }
}

TEST(ParseIni, ErrorNamesTheLine) {
  Result<IniDocument> document = ParseIni("[agent]\nk = v\n\nword\n");
  ASSERT_FALSE(document);
  EXPECT_EQ(document.error().message, "line 4: key line without \"=\" or \":\"");

  // An unclosed quoted value is reported at the line where it opened, not at the end of the text.
  document = ParseIni("[agent]\nk = `abc\nmore\n");
  ASSERT_FALSE(document);
  EXPECT_EQ(document.error().message, "line 2: quoted value without closing quote");
}

}  // namespace
}  // namespace vantrix::config
