#include "crypto/password.h"

#include <gtest/gtest.h>

namespace vantrix::crypto {
namespace {

TEST(TrimWhiteSpace, RemovesUnicodeWhiteSpaceAtBothEndsOnly) {
  struct Case {
    std::string_view input, expected;
  } cases[] = {
      {"secret", "secret"},
      {"  secret\n", "secret"},
      {"\t\v\f\r\n secret \r\n", "secret"},
      {"pass word", "pass word"},  // inside stays
      {" a\u00a0b ", "a\u00a0b"},  // inside stays, even non-ASCII space
      {"", ""},
      {" \t\n ", ""},  // only white space
      {"\u0085\u00a0\u1680x\u2000\u200a", "x"},
      {"\u2028\u2029\u202f\u205f\u3000x\u3000", "x"},
      {"\u200bx\u200b", "\u200bx\u200b"},  // zero-width space is not White_Space
      {"\u180ex", "\u180ex"},              // nor is the Mongolian vowel separator
      {"\x1c"
       "x\x1f",
       "\x1c"
       "x\x1f"},                   // nor are the ASCII separators
      {"\xa0x\xa0", "\xa0x\xa0"},  // a lone byte is not U+00A0
      {"\xff \xfe", "\xff \xfe"},  // invalid bytes are text
      {" \xc2", "\xc2"},           // truncated sequence is text
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "input " << testing::PrintToString(std::string(c.input)));
    EXPECT_EQ(TrimWhiteSpace(c.input), c.expected);
  }
}

}  // namespace
}  // namespace vantrix::crypto
