#include "util/json_writer.h"

#include <gtest/gtest.h>

namespace vantrix::util {
namespace {

TEST(AppendJSONString, Escapes) {
  struct Case {
    std::string in;
    std::string want;
  } cases[] = {
      {"", R"("")"},
      {"node7", R"("node7")"},
      {"a\"b\\c", R"("a\"b\\c")"},
      {"l1\nl2\r\t", R"("l1\nl2\r\t")"},
      {std::string("\x00\x01\x08\x0c\x1f", 5), R"("\u0000\u0001\u0008\u000c\u001f")"},
      {"<a&b>", R"("\u003ca\u0026b\u003e")"},
      {"\x7f", "\"\x7f\""},
      {"caf\xc3\xa9 \xe2\x82\xac", "\"caf\xc3\xa9 \xe2\x82\xac\""},
      {"\xe2\x80\xa8\xe2\x80\xa9", R"("\u2028\u2029")"},
      {"a\xff"
       "b",
       R"("a\ufffdb")"},
      {"\xe2\x82", R"("\ufffd\ufffd")"},            // truncated sequence
      {"\xc0\xaf", R"("\ufffd\ufffd")"},            // overlong
      {"\xed\xa0\x80", R"("\ufffd\ufffd\ufffd")"},  // surrogate
      {"\xef\xbf\xbd", "\"\xef\xbf\xbd\""},         // a real U+FFFD stays
      {"\xf0\x9f\x94\x91", "\"\xf0\x9f\x94\x91\""},
  };
  for (const auto& c : cases) {
    // Names the failing input in the report, since all cases share one test.
    SCOPED_TRACE(c.in);
    std::string out;
    // out starts empty, so the result is exactly the quoted text.
    AppendJSONString(out, c.in);
    EXPECT_EQ(out, c.want);
  }
}

}  // namespace
}  // namespace vantrix::util
