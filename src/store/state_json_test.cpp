/*
 * Tests the JSON form of the state file in both directions: the exact bytes EncodeState writes,
 * the State that DecodeState builds from each accepted input, the inputs it refuses and the exact
 * text of a few error messages. Most tests are tables of cases run in a loop, with SCOPED_TRACE
 * naming the case in any failure. A round-trip test checks that decoding what the encoder wrote
 * gives back the same State. PrintTo makes gtest show a State as its encoded text in failure
 * output.
 */
#include "store/state_json.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <ostream>
#include <string>

namespace vantrix::store {

// Kept outside the anonymous namespace so that gtest, which looks up PrintTo by the argument's
// type, finds it for State.
void PrintTo(const State& state, std::ostream* os) {
  *os << EncodeState(state);
}

namespace {

using namespace std::string_literals;

// The pairs go through a std::map, so the result is ordered by key whatever order the list has,
// and a repeated name keeps its first element.
State Users(std::initializer_list<std::pair<const std::string, CryptoElement>> users) {
  return State{std::map<std::string, CryptoElement>(users)};
}

// An empty common name still leaves the space after "CN:", so the text ends in a space.
TEST(CryptoElementTest, StringForm) {
  EXPECT_EQ((CryptoElement{3, "node7"}.String()), "CryptoVersion: 3 - CN: node7");
  EXPECT_EQ((CryptoElement{-1, ""}.String()), "CryptoVersion: -1 - CN: ");
}

// Pins the length as well as the text, so an added space or member shows up as a size change even
// where the text looks alike.
TEST(EncodeStateTest, FirstIssueIsExactly74Bytes) {
  std::string text = EncodeState(Users({{"svc1", {1, "node7"}}}));
  EXPECT_EQ(text, R"({"crypto_state_store":{"svc1":{"crypto_version":1,"common_name":"node7"}}})");
  EXPECT_EQ(text.size(), 74u);
}

TEST(EncodeStateTest, ExactBytes) {
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
  struct Case {
    const char* name;
    State state;
    std::string expected;
  } cases[] = {
      {"empty", State{}, R"({"crypto_state_store":{}})"},
      {"users in byte order, capitals first",
       Users({{"svc1", {2, "a"}}, {"Svc2", {1, "b"}}, {"\xc3\xa9", {0, ""}}}),
       R"({"crypto_state_store":{"Svc2":{"crypto_version":1,"common_name":"b"},)"
       R"("svc1":{"crypto_version":2,"common_name":"a"},)"
       "\"\xc3\xa9\":{\"crypto_version\":0,\"common_name\":\"\"}}}"},
      {"negative versions", Users({{"a", {-1, ""}}, {"b", {kMin, ""}}}),
       R"({"crypto_state_store":{"a":{"crypto_version":-1,"common_name":""},)"
       R"("b":{"crypto_version":-9223372036854775808,"common_name":""}}})"},
      {"escaping in names and values", Users({{"u\"\\\n", {1, "a&b<c>\r\t\x01\x08\x0c\x1f\x7f"}}}),
       R"({"crypto_state_store":{"u\"\\\n":{"crypto_version":1,)"
       R"("common_name":"a\u0026b\u003cc\u003e\r\t\u0001\u0008\u000c\u001f)"
       "\x7f\"}}}"},
      {"invalid UTF-8 and line separators",
       Users({{"\xff", {1, "\xe2\x80\xa8\xe2\x80\xa9\xc3\xa9\xf0\x9f\x98\x80\xe2\x82"}}}),
       R"({"crypto_state_store":{"\ufffd":{"crypto_version":1,"common_name":)"
       "\"\\u2028\\u2029\xc3\xa9\xf0\x9f\x98\x80\\ufffd\\ufffd\"}}}"},
  };
  // A failing case reports its name, and the loop goes on to the next case.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(EncodeState(c.state), c.expected);
  }
}

TEST(DecodeStateTest, AcceptedInputs) {
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
  // 200000 nested arrays under an ignored member only move the handler's skip counter, and the
  // iterative parse uses no stack per level, so this input is accepted.
  const std::string deep = std::string(200000, '[') + std::string(200000, ']');
  struct Case {
    std::string input;
    State expected;
  } cases[] = {
      {"{}", State{}},
      {"null", State{}},
      {" \t\r\n{ } \n", State{}},
      {R"({"crypto_state_store":null})", State{}},
      {R"({"crypto_state_store":{}})", State{}},
      {R"({"crypto_state_store":{"svc1":{"crypto_version":1,"common_name":"node7"}}})",
       Users({{"svc1", {1, "node7"}}})},
      {R"( { "crypto_state_store" : { "a" : { "common_name" : "x" , "crypto_version" : 2 } } } )",
       Users({{"a", {2, "x"}}})},
      // Names match ignoring case, the long s folding to s.
      {R"({"CRYPTO_STATE_STORE":{"a":{"Crypto_Version":4,"COMMON_NAME":"n"}}})",
       Users({{"a", {4, "n"}}})},
      {"{\"crypto_\xc5\xbftate_store\":{\"a\":{}}}", Users({{"a", {0, ""}}})},
      // User names are keys, not fields: their case is kept.
      {R"({"crypto_state_store":{"SVC":{},"svc":{}}})", Users({{"SVC", {}}, {"svc", {}}})},
      // Unknown members at every level, of every kind.
      {R"({"v":[1,{"a":[null,true]}],"crypto_state_store":{"a":{"updated_at":"2024",)"
       R"("crypto_version":3,"x":{"crypto_version":"no"},"y":-1.5e3}},"z":null})",
       Users({{"a", {3, ""}}})},
      {R"({"ignored":)" + deep + R"(,"crypto_state_store":{"a":{"crypto_version":1}}})",
       Users({{"a", {1, ""}}})},
      // Nulls leave zero values; a null user is an entry of zeros.
      {R"({"crypto_state_store":{"a":null,"b":{"crypto_version":null,"common_name":null}}})",
       Users({{"a", {}}, {"b", {}}})},
      // Later members win; a later entry for a user replaces the whole entry.
      {R"({"crypto_state_store":{"a":{"crypto_version":1,"crypto_version":5}}})",
       Users({{"a", {5, ""}}})},
      {R"({"crypto_state_store":{"a":{"crypto_version":1,"common_name":"x"},"a":{"crypto_version":2}}})",
       Users({{"a", {2, ""}}})},
      {R"({"crypto_state_store":{"a":{"crypto_version":1,"CRYPTO_VERSION":7}}})",
       Users({{"a", {7, ""}}})},
      // A repeated store merges; a later null empties it.
      {R"({"crypto_state_store":{"a":{"crypto_version":1},"b":{}},"crypto_state_store":{"a":{"crypto_version":9}}})",
       Users({{"a", {9, ""}}, {"b", {}}})},
      {R"({"crypto_state_store":{"a":{}},"crypto_state_store":null})", State{}},
      {R"({"crypto_state_store":{"a":{"crypto_version":-1}}})", Users({{"a", {-1, ""}}})},
      {R"({"crypto_state_store":{"a":{"crypto_version":-0}}})", Users({{"a", {0, ""}}})},
      {R"({"crypto_state_store":{"a":{"crypto_version":9223372036854775807}}})",
       Users({{"a", {kMax, ""}}})},
      {R"({"crypto_state_store":{"a":{"crypto_version":-9223372036854775808}}})",
       Users({{"a", {kMin, ""}}})},
      // Escapes; lone surrogates read as U+FFFD; an escaped backslash is no escape.
      {R"({"crypto_state_store":{"\u0061\n":{"common_name":"\u0026\"\\\/\b\f\r\t\u00e9\ud83d\ude00"}}})",
       Users({{"a\n", {0, "&\"\\/\b\f\r\t\xc3\xa9\xf0\x9f\x98\x80"}}})},
      {R"({"crypto_state_store":{"a":{"common_name":"\ud800|\udc00|\ud800\u0041|\\ud800"}}})",
       Users({{"a",
               {0,
                "\xef\xbf\xbd|\xef\xbf\xbd|\xef\xbf\xbd"
                "A|\\ud800"}}})},
      {R"({"crypto_state_store":{"a":{"common_name":"\u0000"}}})", Users({{"a", {0, "\0"s}}})},
      // Invalid UTF-8 inside strings, names included, reads as U+FFFD per byte.
      {"{\"crypto_state_store\":{\"\xff\":{\"common_name\":\"x\xe2\x82y\xed\xa0\x80\"}}}",
       Users({{"\xef\xbf\xbd",
               {0, "x\xef\xbf\xbd\xef\xbf\xbdy\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"}}})},
  };
  // ASSERT_TRUE ends the test at the first refused input and prints the decoder's message; the
  // trace is cut to 120 bytes so the deep case stays readable.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input.substr(0, 120));
    Result<State> decoded = DecodeState(c.input);
    ASSERT_TRUE(decoded) << decoded.error().message;
    EXPECT_EQ(*decoded, c.expected);
  }
}

// Each input must fail with a non-empty message: broken syntax, trailing values, a BOM, comments,
// a control byte in a string, a wrong kind in any slot, and crypto_version values that are not
// plain integers within int64.
TEST(DecodeStateTest, RejectedInputs) {
  // Alone, the same nesting is an array at the root, refused as the wrong kind for the state
  // rather than accepted.
  const std::string deep = std::string(200000, '[') + std::string(200000, ']');
  // The s suffix keeps the NUL bytes inside the std::string; a plain literal would stop at the
  // NUL, and "{}\0" would become "{}", which is accepted.
  const std::string rejected[] = {
      "",
      " \n",
      "[]",
      deep,
      "1",
      "\"x\"",
      "true",
      "{} x",
      "{}{}",
      "null null",
      "{",
      R"({"crypto_state_store":)",
      R"({"crypto_state_store":{"a":{"crypto_version":1})",
      "{}\0"s,
      "{\"crypto_state_store\":{\"a\0\":{}}}"s,
      "\xef\xbb\xbf{}",
      "{,}",
      R"({"a":1,})",
      "// c\n{}",
      "{'a':1}",
      "{\"crypto_state_store\":{\"a\":{\"common_name\":\"x\x01\"}}}",
      R"({"crypto_state_store":{"a":{"common_name":"\x"}}})",
      R"({"crypto_state_store":[]})",
      R"({"crypto_state_store":1})",
      R"({"crypto_state_store":"x"})",
      R"({"crypto_state_store":true})",
      R"({"crypto_state_store":{"a":1}})",
      R"({"crypto_state_store":{"a":"x"}})",
      R"({"crypto_state_store":{"a":[]}})",
      R"({"crypto_state_store":{"a":{"crypto_version":1.0}}})",
      R"({"crypto_state_store":{"a":{"crypto_version":1e0}}})",
      R"({"crypto_state_store":{"a":{"crypto_version":1E2}}})",
      R"({"crypto_state_store":{"a":{"crypto_version":"1"}}})",
      R"({"crypto_state_store":{"a":{"crypto_version":9223372036854775808}}})",
      R"({"crypto_state_store":{"a":{"crypto_version":-9223372036854775809}}})",
      R"({"crypto_state_store":{"a":{"crypto_version":123456789012345678901234567890}}})",
      R"({"crypto_state_store":{"a":{"crypto_version":01}}})",
      R"({"crypto_state_store":{"a":{"crypto_version":+1}}})",
      R"({"crypto_state_store":{"a":{"crypto_version":NaN}}})",
      R"({"crypto_state_store":{"a":{"crypto_version":true}}})",
      R"({"crypto_state_store":{"a":{"crypto_version":{}}}})",
      R"({"crypto_state_store":{"a":{"crypto_version":[]}}})",
      R"({"crypto_state_store":{"a":{"common_name":1}}})",
      R"({"crypto_state_store":{"a":{"common_name":false}}})",
      R"({"crypto_state_store":{"a":{"common_name":{}}}})",
      R"({"crypto_state_store":{"a":{"common_name":["x"]}}})",
      // A wrong kind is rejected even when a later member would replace it.
      R"({"crypto_state_store":[],"crypto_state_store":{}})",
  };
  // Only failure and a non-empty message are required here; the wording is pinned in ErrorTexts.
  for (const std::string& input : rejected) {
    SCOPED_TRACE(input.substr(0, 120));
    Result<State> decoded = DecodeState(input);
    ASSERT_FALSE(decoded);
    EXPECT_FALSE(decoded.error().message.empty());
  }
}

// Messages from the handler win over parser errors, since DecodeState checks the handler's error
// first; for "{} x" the offset is 3, the position of the 'x'.
TEST(DecodeStateTest, ErrorTexts) {
  struct Case {
    std::string input;
    std::string expected;
  } cases[] = {
      {"", "unexpected end of JSON input"},
      {"{\"crypto_state_store\":", "unexpected end of JSON input"},
      {"{} x", "invalid JSON at offset 3: the document root must not be followed by other values"},
      {R"({"crypto_state_store":{"a":{"crypto_version":1.0}}})",
       "cannot unmarshal number 1.0 into crypto_version of type int64"},
      {R"({"crypto_state_store":{"a":{"crypto_version":"1"}}})",
       "cannot unmarshal string into crypto_version of type int64"},
      {R"({"crypto_state_store":[]})",
       "cannot unmarshal array into crypto_state_store of type map"},
      {"[]", "cannot unmarshal array into the state"},
  };
  // Each message must match exactly, so any change to SlotName's wording or to how parse errors
  // are turned into text shows up here.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    Result<State> decoded = DecodeState(c.input);
    ASSERT_FALSE(decoded);
    EXPECT_EQ(decoded.error().message, c.expected);
  }
}

// The values mix characters the encoder escapes (quote, backslash, control bytes, U+2028) with
// ones it writes raw (0x7f, é), and include an empty user name; all of it is valid UTF-8, since
// invalid bytes would read back as U+FFFD and not compare equal.
TEST(StateJSONTest, WrittenFormReadsBackUnchanged) {
  State state = Users({{"svc1", {2, "a&b <c> \"q\" \\ \n\t\x01\x7f \xc3\xa9 \xe2\x80\xa8"}},
                       {"Svc2", {-5, ""}},
                       {"", {0, "empty user"}}});
  // Decoding must accept everything the encoder writes, so any escape added to EncodeState has to
  // be one DecodeState reads back.
  Result<State> decoded = DecodeState(EncodeState(state));
  ASSERT_TRUE(decoded) << decoded.error().message;
  EXPECT_EQ(*decoded, state);
}

}  // namespace
}  // namespace vantrix::store
