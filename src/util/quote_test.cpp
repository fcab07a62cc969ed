/*
 * Checks Quote, QuoteRune, the %q verb of Format and IsBareLogValue against fixed tables of input
 * and expected output. Each case runs under SCOPED_TRACE, so a failure names the expected text.
 * The tables pin exact bytes: which escapes are used, the case of hex digits and which characters
 * stay unescaped.
 */
#include "util/quote.h"

#include <gtest/gtest.h>

#include <string>

#include "util/format.h"

namespace vantrix::util {
namespace {

// One input text and the exact output Quote must return for it, surrounding double quotes
// included.
struct QuoteCase {
  std::string text;
  std::string quoted;
};

TEST(Quote, EscapesLikeTheLogReadersExpect) {
  const QuoteCase cases[] = {
      {"", R"("")"},
      {"plain words: ok", R"("plain words: ok")"},
      {R"(say "hi" \ bye)", R"("say \"hi\" \\ bye")"},
      {"it's", R"("it's")"},
      {"\a\b\f\n\r\t\v", R"("\a\b\f\n\r\t\v")"},
      {std::string("nul\0end", 7), R"("nul\x00end")"},
      {"\x01\x1b[31m\x1f\x7f", R"("\x01\x1b[31m\x1f\x7f")"},
      // Printable non-ASCII stays as it is: letters, marks, symbols, CJK.
      {"caf\u00e9 e\u0301 \u20ac \u4e2d\u6587 \U0001F600",
       "\"caf\u00e9 e\u0301 \u20ac \u4e2d\u6587 \U0001F600\""},
      // A valid U+FFFD is a symbol; a bad byte is escaped.
      {"\uFFFD", "\"\uFFFD\""},
      // C1 controls, other spaces and separators.
      {"\u0085\u00a0\u2007\u202f\u3000\u2028\u2029",
       R"("\u0085\u00a0\u2007\u202f\u3000\u2028\u2029")"},
      // Format characters, private use, noncharacters, unassigned.
      {"\u00ad\u200b\u200e\u2066\ufeff\U000E0001", R"("\u00ad\u200b\u200e\u2066\ufeff\U000e0001")"},
      {"\ue000\U000F0000\U0010FFFD\uFFFE\u0378\U0001F7DA",
       R"("\ue000\U000f0000\U0010fffd\ufffe\u0378\U0001f7da")"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.quoted);
    EXPECT_EQ(Quote(c.text), c.quoted);
  }
}

// Each byte that does not start a valid sequence is escaped on its own, so a truncated or overlong
// sequence yields one \xNN per byte. The last case shows a valid euro sign kept as it is in front
// of a lone lead byte.
TEST(Quote, EscapesEachByteOfInvalidUtf8) {
  const QuoteCase cases[] = {
      {"a\xff"
       "b",
       R"("a\xffb")"},
      {"\xc3", R"("\xc3")"},                          // truncated at the end
      {"\xc3(", R"("\xc3(")"},                        // bad continuation
      {"\xc0\xaf", R"("\xc0\xaf")"},                  // overlong '/'
      {"\xe0\x80\xaf", R"("\xe0\x80\xaf")"},          // overlong, three bytes
      {"\xed\xa0\x80", R"("\xed\xa0\x80")"},          // surrogate U+D800
      {"\xf4\x90\x80\x80", R"("\xf4\x90\x80\x80")"},  // above U+10FFFF
      {"\xe2\x82", R"("\xe2\x82")"},                  // truncated euro sign
      {"\xe2\x82\xac\xe2", "\"\u20ac\\xe2\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.quoted);
    EXPECT_EQ(Quote(c.text), c.quoted);
  }
}

TEST(QuoteRune, SingleQuotesWithTheSameEscapes) {
  const struct {
    char c;
    std::string quoted;
  } cases[] = {
      {'x', "'x'"},         {'\'', R"('\'')"},       {'"', R"('"')"},       {'\\', R"('\\')"},
      {'\n', R"('\n')"},    {'\0', R"('\x00')"},     {'\x7f', R"('\x7f')"}, {' ', "' '"},
      {'\xe9', "'\u00e9'"}, {'\x85', R"('\u0085')"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.quoted);
    EXPECT_EQ(QuoteRune(c.c), c.quoted);
  }
}

// %q picks its form from the argument: a char gets QuoteRune's single quotes, and a string gets
// Quote's double quotes with escapes.
TEST(Quote, IsTheFormatVerb) {
  EXPECT_EQ(Format("unknown shorthand flag: %q in -%s", 'z', "xz"),
            "unknown shorthand flag: 'z' in -xz");
  EXPECT_EQ(Format("invalid argument %q for %q flag", "yes\n", "--rotation"),
            R"(invalid argument "yes\n" for "--rotation" flag)");
}

// Empty and digits-only values stay bare. Any space, '=', ':', ',', quote, non-ASCII byte or
// punctuation outside - . _ / @ ^ + forces quoting.
TEST(IsBareLogValue, OnlyTheSafeAsciiSet) {
  for (const char* bare : {"", "word", "A-Z.a_z/0@9^+", "2026"}) {
    SCOPED_TRACE(bare);
    EXPECT_TRUE(IsBareLogValue(bare));
  }
  for (const char* quoted :
       {" ", "two words", "a:b", "a=b", "\"", "caf\u00e9", "tab\t", "a,b", "~", "%"}) {
    SCOPED_TRACE(quoted);
    EXPECT_FALSE(IsBareLogValue(quoted));
  }
}

}  // namespace
}  // namespace vantrix::util
