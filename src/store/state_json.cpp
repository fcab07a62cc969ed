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
#include <rapidjson/memorystream.h>
#include <rapidjson/reader.h>

#include <cctype>
#include <charconv>
#include <optional>

#include "util/format.h"
#include "util/json_reader.h"
#include "util/json_writer.h"
#include "util/utf8.h"

namespace vantrix::store {
namespace {

constexpr char kStoreMember[] = "crypto_state_store";
constexpr char kVersionMember[] = "crypto_version";
constexpr char kCommonNameMember[] = "common_name";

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
    element_.CommonName = util::ValidUTF8(std::string_view(text, length));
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
    std::string key = util::ValidUTF8(std::string_view(text, length));
    if (depth_ == kTopObject) {
      next_ = util::MatchesField(key, kStoreMember) ? Slot::store : Slot::ignored;
    } else if (depth_ == kStoreObject) {
      user_ = std::move(key);
      next_ = Slot::user;
    } else if (util::MatchesField(key, kVersionMember)) {
      next_ = Slot::version;
    } else if (util::MatchesField(key, kCommonNameMember)) {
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
    // The hint makes files in the writer's order (sorted) cheap to read.
    if (depth_ == kUserObject) {
      auto& store = state_.CryptoStateStore;
      store.insert_or_assign(store.end(), std::move(user_), std::move(element_));
    }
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

}  // namespace

std::string EncodeState(const State& state) {
  // Room for every entry without escapes, so a large state is not copied
  // again each time the text outgrows its buffer.
  size_t size = 32;
  for (const auto& [user, element] : state.CryptoStateStore)
    size += user.size() + element.CommonName.size() + 64;
  std::string out;
  out.reserve(size);
  out = "{\"crypto_state_store\":{";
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
  std::string rewritten;
  auto input = util::PrepareJSONInput(text, rewritten);
  if (!input) return Fail(input.error());

  State state;
  StateReader handler(state);
  rapidjson::Reader reader;
  rapidjson::MemoryStream stream(input->data(), input->size());
  constexpr unsigned kFlags =
      rapidjson::kParseIterativeFlag | rapidjson::kParseNumbersAsStringsFlag;
  rapidjson::ParseResult result = reader.Parse<kFlags>(stream, handler);
  if (!handler.error().empty()) return Fail(handler.error());
  if (result.IsError()) return Fail(util::JSONParseErrorText(result, input->size()));
  return state;
}

}  // namespace vantrix::store
