// The line forms match what log collectors at the sites already parse: the
// key=value form with quoting of values that need it, and the coloured form
// that only ever reaches a terminal.

#include "logging/line_format.h"

#include <cstdio>
#include <ctime>
#include <iterator>

#include "util/quote.h"
#include "util/utf8.h"

namespace vantrix::logging {
namespace {

// Messages shorter than this many characters are padded up to it with spaces; longer ones are
// written whole without padding.
constexpr size_t kMessageWidth = 44;

// Name and SGR colour code of one level. kLevels must list them in the order of Level's values,
// since InfoOf indexes the array by the enum's integer.
struct LevelInfo {
  std::string_view name;
  int colour;
};

// Indexed by Level.
constexpr LevelInfo kLevels[] = {
    {"panic", 31}, {"fatal", 31}, {"error", 31}, {"warning", 33},
    {"info", 36},  {"debug", 37}, {"trace", 37},
};

// No bounds check: level must be one of the seven declared enumerators.
const LevelInfo& InfoOf(Level level) {
  return kLevels[static_cast<int>(level)];
}

// Expects 0 to 99; 5 gives "05".
void AppendTwoDigits(std::string& out, int value) {
  out += static_cast<char>('0' + value / 10);
  out += static_cast<char>('0' + value % 10);
}

void AppendLogValue(std::string& out, std::string_view value) {
  out += util::IsBareLogValue(value) ? std::string(value) : util::Quote(value);
}

// Width in characters, an invalid byte counting as one.
size_t CharacterCount(std::string_view text) {
  // Each DecodeRune step is one character, so "été" counts 3 though it is 5 bytes.
  size_t count = 0;
  for (size_t pos = 0; pos < text.size(); pos += util::DecodeRune(text, pos).size) ++count;
  return count;
}

}  // namespace

std::string_view LevelName(Level level) {
  return InfoOf(level).name;
}

std::optional<Level> ParseLevel(std::string_view name) {
  // Only ASCII letters can fold into a level name, so ASCII lower-casing is
  // enough.
  std::string lower(name);
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  // The short form is accepted here though no table entry spells it.
  if (lower == "warn") return Level::warning;
  for (int i = 0; i < static_cast<int>(std::size(kLevels)); ++i)
    if (kLevels[i].name == lower) return static_cast<Level>(i);
  return std::nullopt;
}

std::string Rfc3339(WallTime when) {
  std::time_t seconds = std::chrono::system_clock::to_time_t(when);
  std::tm local{};
  // localtime_r follows TZ; tm_gmtoff below is that zone's offset east of UTC in seconds.
  localtime_r(&seconds, &local);
  char date[64];
  std::snprintf(date, sizeof date, "%04d-%02d-%02dT%02d:%02d:%02d", local.tm_year + 1900,
                local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
  std::string out = date;
  long offset_minutes = local.tm_gmtoff / 60;
  if (local.tm_gmtoff == 0) {
    out += 'Z';
    return out;
  }
  // Sign and magnitude are split so both fields print positive: -34200 s is -570 min, giving
  // "-09:30".
  out += offset_minutes < 0 ? '-' : '+';
  if (offset_minutes < 0) offset_minutes = -offset_minutes;
  AppendTwoDigits(out, static_cast<int>(offset_minutes / 60));
  out += ':';
  AppendTwoDigits(out, static_cast<int>(offset_minutes % 60));
  return out;
}

std::string FormatPlainLine(WallTime when, Level level, std::string_view message) {
  std::string line = "time=";
  AppendLogValue(line, Rfc3339(when));
  line += " level=";
  AppendLogValue(line, LevelName(level));
  if (!message.empty()) {
    line += " msg=";
    AppendLogValue(line, message);
  }
  line += '\n';
  return line;
}

std::string FormatColouredLine(Level level, std::string_view stamp, std::string_view message) {
  const LevelInfo& info = InfoOf(level);
  // Only one newline goes; "two\n\n" keeps one, written raw.
  if (message.ends_with('\n')) message.remove_suffix(1);
  std::string line = "\x1b[" + std::to_string(info.colour) + "m";
  // Upper-cases by offset, which holds since every name is lower-case ASCII; "warning" becomes
  // "WARN".
  for (char c : info.name.substr(0, 4)) line += static_cast<char>(c - 'a' + 'A');
  line += "\x1b[0m[";
  line += stamp;
  line += "] ";
  line += message;
  // Counted on the message after the newline removal, embedded newlines included.
  size_t width = CharacterCount(message);
  if (width < kMessageWidth) line.append(kMessageWidth - width, ' ');
  line += " \n";
  return line;
}

std::string ElapsedStamp(std::chrono::steady_clock::duration elapsed) {
  long long seconds = std::chrono::duration_cast<std::chrono::seconds>(elapsed).count();
  char stamp[24];
  // Four digits is a minimum: 754 s gives "0754", and 123456 s stays whole.
  std::snprintf(stamp, sizeof stamp, "%04lld", seconds);
  return stamp;
}

}  // namespace vantrix::logging
