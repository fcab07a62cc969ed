// The parser walks the text one LF-ended line at a time. Every line is
// stripped of leading white space first, so indentation is allowed
// everywhere; CR is white space, which makes CR LF files read like LF files.
// A key line may pull in following lines: a value opened with """ or a
// backquote runs to the last closing quote on the first line that has one,
// taken byte for byte (CRs included), and a value ending in a backslash
// takes the next trimmed lines until one does not end in a backslash or a
// blank line comes.
//
// Repeated section headers continue the section and a repeated key keeps the
// last value, so the result holds each name once, in order of first sight.

#include "config/ini_parser.h"

#include <optional>

#include "util/format.h"

namespace vantrix::config {
namespace {

constexpr std::string_view kWhiteSpace = " \t\n\v\f\r";
constexpr std::string_view kTripleQuote = R"(""")";

std::string_view TrimLeft(std::string_view text) {
  size_t start = text.find_first_not_of(kWhiteSpace);
  return start == std::string_view::npos ? std::string_view() : text.substr(start);
}

std::string_view TrimRight(std::string_view text) {
  size_t end = text.find_last_not_of(kWhiteSpace);
  return end == std::string_view::npos ? std::string_view() : text.substr(0, end + 1);
}

std::string_view Trim(std::string_view text) {
  return TrimRight(TrimLeft(text));
}

// A UTF-16 mark is dropped without converting the rest: the file is still
// read as 8-bit text.
std::string_view SkipByteOrderMark(std::string_view text) {
  if (text.starts_with("\xEF\xBB\xBF")) return text.substr(3);
  if (text.starts_with("\xFE\xFF") || text.starts_with("\xFF\xFE")) return text.substr(2);
  return text;
}

// Lines end at LF; the last one need not have it.
class LineReader {
 public:
  explicit LineReader(std::string_view text) : rest_(text) {}

  // The next line without its LF, or nothing at the end of the text.
  std::optional<std::string_view> Next() {
    if (rest_.empty()) return std::nullopt;
    ++number_;
    size_t end = rest_.find('\n');
    std::string_view line = rest_.substr(0, end);
    rest_ = end == std::string_view::npos ? std::string_view() : rest_.substr(end + 1);
    return line;
  }

  // The number of the line Next gave last, counting from 1.
  int number() const { return number_; }

 private:
  std::string_view rest_;
  int number_ = 0;
};

// The quote that opens a quoted key name, or "" when the name is bare.
std::string_view KeyQuote(std::string_view line) {
  if (line.starts_with(kTripleQuote)) return kTripleQuote;
  if (line.starts_with('"')) return "\"";
  if (line.starts_with('`')) return "`";
  return {};
}

// The quote that opens a value taken exactly, or "" for a plain value.
std::string_view ValueQuote(std::string_view value) {
  if (value.starts_with(kTripleQuote)) return kTripleQuote;
  if (value.starts_with('`')) return "`";
  return {};
}

// Plain quotes come off only when they enclose the whole value and the
// quote character occurs nowhere else in it.
std::string_view StripSurroundingQuotes(std::string_view value) {
  if (value.size() < 2) return value;
  char quote = value.front();
  if ((quote != '"' && quote != '\'') || value.back() != quote) return value;
  if (value.find(quote, 1) != value.size() - 1) return value;
  return value.substr(1, value.size() - 2);
}

class Parser {
 public:
  explicit Parser(std::string_view text) : lines_(SkipByteOrderMark(text)) {}

  Result<IniDocument> Run() {
    while (std::optional<std::string_view> raw = lines_.Next()) {
      std::string_view line = TrimLeft(*raw);
      if (line.empty() || line.front() == '#' || line.front() == ';') continue;
      Result<void> parsed = line.front() == '[' ? ParseHeader(line) : ParseKeyLine(line);
      if (!parsed) return Fail(std::move(parsed.error()));
    }
    return std::move(document_);
  }

 private:
  struct KeyLine {
    std::string_view name;
    std::string_view value;  // everything after the delimiter
  };

  Result<void> ParseHeader(std::string_view line) {
    size_t close = line.rfind(']');
    if (close == std::string_view::npos) return Fail(SyntaxError("section header without \"]\""));
    // Not trimmed: [ agent ] names a section other than [agent].
    std::string_view name = line.substr(1, close - 1);
    if (name.empty()) return Fail(SyntaxError("empty section name"));
    section_ = &document_.FindOrAdd(name);
    next_numbered_key_ = 1;
    return {};
  }

  Result<void> ParseKeyLine(std::string_view line) {
    Result<KeyLine> key = SplitKeyLine(line);
    if (!key) return Fail(std::move(key.error()));
    std::string name(key->name);
    if (name == "-") name = util::Format("#%d", next_numbered_key_++);
    Result<std::string> value = ParseValue(key->value);
    if (!value) return Fail(std::move(value.error()));
    section_->FindOrAdd(name).value = std::move(*value);
    return {};
  }

  // Quotes let a key name hold "=" or ":"; the delimiter is looked for only
  // after the closing quote.
  Result<KeyLine> SplitKeyLine(std::string_view line) const {
    std::string_view quote = KeyQuote(line);
    size_t name_end = 0;
    if (!quote.empty()) {
      name_end = line.find(quote, quote.size());
      if (name_end == std::string_view::npos)
        return Fail(SyntaxError("key name without closing quote"));
    }
    size_t delimiter = line.find_first_of("=:", name_end + quote.size());
    if (delimiter == std::string_view::npos)
      return Fail(SyntaxError("key line without \"=\" or \":\""));
    std::string_view name = quote.empty()
                                ? Trim(line.substr(0, delimiter))
                                : Trim(line.substr(quote.size(), name_end - quote.size()));
    if (name.empty()) return Fail(SyntaxError("empty key name"));
    return KeyLine{name, line.substr(delimiter + 1)};
  }

  Result<std::string> ParseValue(std::string_view text) {
    text = TrimLeft(text);
    if (text.empty()) return std::string();
    if (std::string_view quote = ValueQuote(text); !quote.empty())
      return ReadQuotedValue(text.substr(quote.size()), quote);
    text = TrimRight(text);
    if (text.ends_with('\\')) return ReadContinuedValue(text.substr(0, text.size() - 1));
    text = TrimRight(text.substr(0, text.find_first_of("#;")));
    return std::string(StripSurroundingQuotes(text));
  }

  // rest is the text after the opening quote on the key line.
  Result<std::string> ReadQuotedValue(std::string_view rest, std::string_view quote) {
    size_t close = rest.rfind(quote);
    if (close != std::string_view::npos) return std::string(rest.substr(0, close));
    int first_line = lines_.number();
    std::string value(rest);
    while (std::optional<std::string_view> line = lines_.Next()) {
      value += '\n';
      close = line->rfind(quote);
      if (close != std::string_view::npos) return value.append(line->substr(0, close));
      value += *line;
    }
    return Fail(util::Format("line %d: quoted value without closing quote", first_line));
  }

  // A continued value is used as assembled: no comment cutting, no quote
  // removal.
  std::string ReadContinuedValue(std::string_view head) {
    std::string value(head);
    while (std::optional<std::string_view> line = lines_.Next()) {
      std::string_view next = Trim(*line);
      if (next.empty()) break;
      if (!next.ends_with('\\')) return value.append(next);
      value.append(next.substr(0, next.size() - 1));
    }
    return value;
  }

  Error SyntaxError(std::string_view reason) const {
    return Error{util::Format("line %d: %s", lines_.number(), reason)};
  }

  LineReader lines_;
  IniDocument document_;
  IniSection* section_ = &document_.sections.front();
  int next_numbered_key_ = 1;
};

}  // namespace

const IniKey* IniSection::Find(std::string_view key) const {
  for (const IniKey& k : keys)
    if (k.name == key) return &k;
  return nullptr;
}

IniKey& IniSection::FindOrAdd(std::string_view key) {
  for (IniKey& k : keys)
    if (k.name == key) return k;
  return keys.emplace_back(IniKey{std::string(key), {}});
}

IniDocument::IniDocument() {
  sections.emplace_back(IniSection{std::string(kDefaultSection), {}});
}

const IniSection* IniDocument::Find(std::string_view section) const {
  for (const IniSection& s : sections)
    if (s.name == section) return &s;
  return nullptr;
}

IniSection& IniDocument::FindOrAdd(std::string_view section) {
  for (IniSection& s : sections)
    if (s.name == section) return s;
  return sections.emplace_back(IniSection{std::string(section), {}});
}

Result<IniDocument> ParseIni(std::string_view text) {
  return Parser(text).Run();
}

}  // namespace vantrix::config
