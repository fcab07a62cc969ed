// The lookup treats every flag it does not know on the current command as
// one that takes a value, so "vantrix --rotation x509" takes x509 as the
// value of --rotation and stops at the root. That is why boolean x509 flags
// must follow the word x509 while flags with values may stand before it.

#include "cli/flag_parser.h"

#include <algorithm>

#include "util/format.h"

namespace vantrix::cli {
namespace {

const Flag* findLong(const std::vector<const Flag*>& flags, std::string_view name) {
  auto it =
      std::find_if(flags.begin(), flags.end(), [&](const Flag* f) { return f->name == name; });
  return it == flags.end() ? nullptr : *it;
}

const Flag* findShort(const std::vector<const Flag*>& flags, char letter) {
  auto it = std::find_if(flags.begin(), flags.end(), [&](const Flag* f) {
    return f->shorthand != 0 && f->shorthand == letter;
  });
  return it == flags.end() ? nullptr : *it;
}

// True when word is a flag written without "=" whose value is the next word.
bool consumesNextWord(const std::vector<const Flag*>& flags, const std::string& word) {
  if (word.find('=') != std::string::npos) return false;
  if (word.starts_with("--")) {
    const Flag* f = findLong(flags, std::string_view(word).substr(2));
    return f == nullptr || !f->isBool();
  }
  if (word.size() == 2 && word[0] == '-') {
    const Flag* f = findShort(flags, word[1]);
    return f == nullptr || !f->isBool();
  }
  return false;
}

// Positions of the words that are neither flags nor flag values, up to "--".
std::vector<size_t> commandWordPositions(const std::vector<const Flag*>& flags,
                                         const std::vector<std::string>& args) {
  std::vector<size_t> positions;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& word = args[i];
    if (word == "--") break;
    if (consumesNextWord(flags, word)) {
      ++i;
      continue;
    }
    if (!word.empty() && word[0] != '-') positions.push_back(i);
  }
  return positions;
}

Result<bool> parseBool(std::string_view value) {
  static constexpr std::string_view kTrue[] = {"1", "t", "T", "TRUE", "true", "True"};
  static constexpr std::string_view kFalse[] = {"0", "f", "F", "FALSE", "false", "False"};
  if (std::find(std::begin(kTrue), std::end(kTrue), value) != std::end(kTrue)) return true;
  if (std::find(std::begin(kFalse), std::end(kFalse), value) != std::end(kFalse)) return false;
  return Fail(util::Format("parsing %q: invalid syntax", value));
}

Result<void> setValue(const Flag& flag, const std::string& value, ParsedFlags& parsed) {
  if (auto* text = std::get_if<std::string*>(&flag.target)) {
    **text = value;
  } else {
    auto b = parseBool(value);
    if (!b) {
      std::string shown = flag.shorthand != 0
                              ? util::Format("-%s, --%s", std::string(1, flag.shorthand), flag.name)
                              : util::Format("--%s", flag.name);
      return Fail(util::Format("invalid argument %q for %q flag: %v", value, shown, b.error()));
    }
    *std::get<bool*>(flag.target) = *b;
  }
  parsed.given.insert(std::string(flag.name));
  return {};
}

// "--name", "--name=value" or "--name value"; rest holds the words after it.
Result<void> parseLong(const std::vector<const Flag*>& flags, const std::string& word,
                       std::vector<std::string>::const_iterator& next,
                       std::vector<std::string>::const_iterator end, ParsedFlags& parsed) {
  std::string name = word.substr(2);
  if (name.empty() || name[0] == '-' || name[0] == '=')
    return Fail(util::Format("bad flag syntax: %s", word));
  size_t eq = name.find('=');
  std::string key = name.substr(0, eq);
  const Flag* flag = findLong(flags, key);
  if (flag == nullptr) return Fail(util::Format("unknown flag: --%s", key));
  if (eq != std::string::npos) return setValue(*flag, name.substr(eq + 1), parsed);
  if (flag->isBool()) return setValue(*flag, "true", parsed);
  if (next == end) return Fail(util::Format("flag needs an argument: %s", word));
  return setValue(*flag, *next++, parsed);
}

// "-abc": each letter a flag; a flag that takes a value takes the rest of
// the group ("-uname", "-u=name") or else the next word.
Result<void> parseShortGroup(const std::vector<const Flag*>& flags, const std::string& word,
                             std::vector<std::string>::const_iterator& next,
                             std::vector<std::string>::const_iterator end, ParsedFlags& parsed) {
  std::string group = word.substr(1);
  while (!group.empty()) {
    char letter = group[0];
    const Flag* flag = findShort(flags, letter);
    if (flag == nullptr)
      return Fail(util::Format("unknown shorthand flag: %q in -%s", letter, group));
    std::string rest = group.substr(1);
    if (rest.size() > 1 && rest[0] == '=') {
      VX_TRY(setValue(*flag, rest.substr(1), parsed));
      rest.clear();
    } else if (flag->isBool()) {
      VX_TRY(setValue(*flag, "true", parsed));
    } else if (!rest.empty()) {
      VX_TRY(setValue(*flag, rest, parsed));
      rest.clear();
    } else if (next != end) {
      VX_TRY(setValue(*flag, *next++, parsed));
    } else {
      return Fail(util::Format("flag needs an argument: %q in -%s", letter, group));
    }
    group = rest;
  }
  return {};
}

}  // namespace

std::vector<const Flag*> FlagsOf(const Command& command) {
  std::vector<const Flag*> flags;
  for (const Flag& f : command.flags) flags.push_back(&f);
  for (const Command* c = &command; c != nullptr; c = c->parent)
    for (const Flag& f : c->persistentFlags) flags.push_back(&f);
  return flags;
}

CommandLookup FindCommand(Command& root, std::vector<std::string> args) {
  Command* current = &root;
  for (;;) {
    auto positions = commandWordPositions(FlagsOf(*current), args);
    if (positions.empty()) break;
    const std::string& word = args[positions.front()];
    auto sub = std::find_if(current->subcommands.begin(), current->subcommands.end(),
                            [&](const Command* c) { return c->name == word; });
    if (sub == current->subcommands.end()) break;
    // The name is taken out of the list at its first place as a command word.
    args.erase(args.begin() + static_cast<std::ptrdiff_t>(positions.front()));
    current = *sub;
  }
  return {current, std::move(args)};
}

Result<ParsedFlags> ParseFlags(const std::vector<const Flag*>& flags,
                               const std::vector<std::string>& args) {
  ParsedFlags parsed;
  auto next = args.begin();
  while (next != args.end()) {
    const std::string& word = *next++;
    if (word.size() < 2 || word[0] != '-') {
      parsed.positional.push_back(word);
    } else if (word == "--") {
      parsed.positional.insert(parsed.positional.end(), next, args.end());
      break;
    } else if (word[1] == '-') {
      VX_TRY(parseLong(flags, word, next, args.end(), parsed));
    } else {
      VX_TRY(parseShortGroup(flags, word, next, args.end(), parsed));
    }
  }
  return parsed;
}

}  // namespace vantrix::cli
