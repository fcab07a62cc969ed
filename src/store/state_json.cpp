#include "store/state_json.h"

// Reading is done by RapidJSON's SAX reader with a handler that fills the
// State directly, so unknown members of any size or depth are skipped
// without building a document. The reader runs iteratively: a hostile file
// nested a million levels deep must not exhaust the stack.
//
// RapidJSON differs from the JSON rules the file is read by in three places,
// each handled here before or after the parse:
//   - it takes a NUL byte as the end of input, so input holding one is
//     rejected up front;
//   - it rejects a lone high surrogate escape and writes a lone low one as
//     invalid UTF-8, where the rules read both as U+FFFD; such escapes are
//     rewritten as \ufffd first (same length, so error offsets stay right);
//   - it passes invalid UTF-8 inside strings through, which the handler
//     replaces with U+FFFD byte by byte.
// Numbers arrive as their source text so that "crypto_version" can be held
// to an integer within int64 without a detour through double.

#include <rapidjson/error/en.h>
#include <rapidjson/reader.h>

#include <cctype>
#include <charconv>
#include <optional>

#include "util/format.h"
#include "util/json_writer.h"
#include "util/utf8.h"

namespace vantrix::store {
namespace {

constexpr char kStoreMember[] = "crypto_state_store";
constexpr char kVersionMember[] = "crypto_version";
constexpr char kCommonNameMember[] = "common_name";

std::string ValidUTF8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    util::DecodedRune r = util::DecodeRune(text, i);
    if (r.rune == util::kRuneError && r.size == 1)
      util::AppendRune(out, util::kRuneError);
    else
      out.append(text.substr(i, r.size));
    i += r.size;
  }
  return out;
}

// Letter case is ignored the way Unicode simple folding does it for the
// ASCII field names: besides A-Z, the long s (U+017F) folds to s and the
// Kelvin sign (U+212A) to k.
bool EqualFold(std::string_view key, std::string_view field) {
  size_t i = 0;
  for (char f : field) {
    if (i >= key.size()) return false;
    util::DecodedRune r = util::DecodeRune(key, i);
    i += r.size;
    char32_t lower = r.rune >= 'A' && r.rune <= 'Z' ? r.rune + ('a' - 'A') : r.rune;
    if (lower == static_cast<char32_t>(f)) continue;
    if ((f == 's' && r.rune == 0x17F) || (f == 'k' && r.rune == 0x212A)) continue;
    return false;
  }
  return i == key.size();
}

bool MatchesField(std::string_view key, std::string_view field) {
  return key == field || EqualFold(key, field);
}

std::optional<unsigned> Hex4(std::string_view text, size_t pos) {
  if (pos + 4 > text.size()) return std::nullopt;
  unsigned value = 0;
  auto [end, ec] = std::from_chars(text.data() + pos, text.data() + pos + 4, value, 16);
  if (ec != std::errc() || end != text.data() + pos + 4) return std::nullopt;
  return value;
}

void ReplaceLoneSurrogateEscapes(std::string& text) {
  auto is_high = [](unsigned u) { return u >= 0xD800 && u <= 0xDBFF; };
  auto is_low = [](unsigned u) { return u >= 0xDC00 && u <= 0xDFFF; };
  for (size_t i = 0; i + 1 < text.size(); ++i) {
    if (text[i] != '\\') continue;
    if (text[i + 1] != 'u') {
      ++i;  // a two-character escape, "\\\\" included
      continue;
    }
    std::optional<unsigned> unit = Hex4(text, i + 2);
    if (!unit) continue;  // the parser reports the bad escape
    if (is_high(*unit) && text.compare(i + 6, 2, "\\u") == 0) {
      std::optional<unsigned> next = Hex4(text, i + 8);
      if (next && is_low(*next)) {
        i += 11;
        continue;
      }
    }
    if (is_high(*unit) || is_low(*unit)) text.replace(i + 2, 4, "fffd");
    i += 5;
  }
}

// Where the next value goes: set by the member name before it.
enum class Slot { root, store, user, version, commonName, ignored };

class StateReader : public rapidjson::BaseReaderHandler<rapidjson::UTF8<>, StateReader> {
 public:
  explicit StateReader(State& state) : state_(state) {}

  const std::string& error() const { return error_; }

  bool Null() {
    if (skipping()) return true;
    if (next_ == Slot::store) state_.CryptoStateStore.clear();
    if (next_ == Slot::user) state_.CryptoStateStore[user_] = CryptoElement{};
    return true;  // elsewhere a null leaves the value as it was
  }
  bool Bool(bool) { return Scalar("bool"); }
  // Numbers come through RawNumber only; anything else is a kind we refuse.
  bool Default() { return Scalar("value"); }

  bool RawNumber(const char* text, rapidjson::SizeType length, bool) {
    if (skipping() || next_ == Slot::ignored) return true;
    if (next_ != Slot::version) return WrongKind("number");
    std::string_view number(text, length);
    auto [end, ec] =
        std::from_chars(number.data(), number.data() + number.size(), element_.CryptoVersion);
    if (ec != std::errc() || end != number.data() + number.size()) {
      error_ = util::Format("cannot unmarshal number %s into %s", number, SlotName());
      return false;
    }
    return true;
  }

  bool String(const char* text, rapidjson::SizeType length, bool) {
    if (skipping() || next_ == Slot::ignored) return true;
    if (next_ != Slot::commonName) return WrongKind("string");
    element_.CommonName = ValidUTF8(std::string_view(text, length));
    return true;
  }

  bool StartObject() {
    if (skipping() || next_ == Slot::ignored) {
      ++skipDepth_;
      return true;
    }
    if (next_ == Slot::version || next_ == Slot::commonName) return WrongKind("object");
    if (next_ == Slot::user) element_ = CryptoElement{};
    ++depth_;
    return true;
  }

  bool Key(const char* text, rapidjson::SizeType length, bool) {
    if (skipping()) return true;
    std::string key = ValidUTF8(std::string_view(text, length));
    if (depth_ == kTopObject) {
      next_ = MatchesField(key, kStoreMember) ? Slot::store : Slot::ignored;
    } else if (depth_ == kStoreObject) {
      user_ = std::move(key);
      next_ = Slot::user;
    } else if (MatchesField(key, kVersionMember)) {
      next_ = Slot::version;
    } else if (MatchesField(key, kCommonNameMember)) {
      next_ = Slot::commonName;
    } else {
      next_ = Slot::ignored;
    }
    return true;
  }

  bool EndObject(rapidjson::SizeType) {
    if (skipping()) {
      --skipDepth_;
      return true;
    }
    // Assigning the whole entry at its end makes a later entry for the same
    // user replace an earlier one rather than merge with it.
    if (depth_ == kUserObject) state_.CryptoStateStore[user_] = element_;
    --depth_;
    return true;
  }

  bool StartArray() {
    if (!skipping() && next_ != Slot::ignored) return WrongKind("array");
    ++skipDepth_;
    return true;
  }
  bool EndArray(rapidjson::SizeType) {
    --skipDepth_;
    return true;
  }

 private:
  static constexpr int kTopObject = 1;
  static constexpr int kStoreObject = 2;
  static constexpr int kUserObject = 3;

  bool skipping() const { return skipDepth_ > 0; }

  bool Scalar(const char* kind) {
    if (skipping() || next_ == Slot::ignored) return true;
    return WrongKind(kind);
  }

  bool WrongKind(const char* kind) {
    error_ = util::Format("cannot unmarshal %s into %s", kind, SlotName());
    return false;
  }

  std::string SlotName() const {
    switch (next_) {
      case Slot::root:
        return "the state";
      case Slot::store:
        return util::Format("%s of type map", kStoreMember);
      case Slot::user:
        return util::Format("the entry of user %q", user_);
      case Slot::version:
        return util::Format("%s of type int64", kVersionMember);
      case Slot::commonName:
        return util::Format("%s of type string", kCommonNameMember);
      case Slot::ignored:
        break;
    }
    return "an ignored member";
  }

  State& state_;
  Slot next_ = Slot::root;
  int depth_ = 0;         // objects open on the path to a user entry
  size_t skipDepth_ = 0;  // containers open inside an ignored value
  std::string user_;
  CryptoElement element_;
  std::string error_;
};

std::string ParseErrorText(const rapidjson::ParseResult& result, size_t size) {
  if (result.Offset() >= size) return "unexpected end of JSON input";
  std::string text = rapidjson::GetParseError_En(result.Code());
  if (!text.empty() && text.back() == '.') text.pop_back();
  if (!text.empty()) text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
  return util::Format("invalid JSON at offset %d: %s", result.Offset(), text);
}

}  // namespace

std::string EncodeState(const State& state) {
  std::string out = "{\"crypto_state_store\":{";
  bool first = true;
  for (const auto& [user, element] : state.CryptoStateStore) {
    if (!first) out += ',';
    first = false;
    util::AppendJSONString(out, user);
    out += ":{\"crypto_version\":";
    out += std::to_string(element.CryptoVersion);
    out += ",\"common_name\":";
    util::AppendJSONString(out, element.CommonName);
    out += '}';
  }
  out += "}}";
  return out;
}

Result<State> DecodeState(std::string_view text) {
  if (size_t nul = text.find('\0'); nul != std::string_view::npos)
    return Fail(util::Format("invalid NUL byte in JSON input at offset %d", nul));
  std::string input(text);
  ReplaceLoneSurrogateEscapes(input);

  State state;
  StateReader handler(state);
  rapidjson::Reader reader;
  rapidjson::StringStream stream(input.c_str());
  constexpr unsigned kFlags =
      rapidjson::kParseIterativeFlag | rapidjson::kParseNumbersAsStringsFlag;
  rapidjson::ParseResult result = reader.Parse<kFlags>(stream, handler);
  if (!handler.error().empty()) return Fail(handler.error());
  if (result.IsError()) return Fail(ParseErrorText(result, input.size()));
  return state;
}

}  // namespace vantrix::store
