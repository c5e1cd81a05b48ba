#include "QuorvanConnectors/ConfigFile/TOMLText.h"

#include <cstdio>

#include "QuorvanConnectors/ConfigFile/TextEscapes.h"
#include "QuorvanFoundations/Text.h"

namespace quorvan::connectors {

namespace {

bool isBareChar(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}
bool tomlDigit(char c) { return c >= '0' && c <= '9'; }
using TextEscapes::hexValue;

// A single-line string starting at its opening quote: the decoded text and the offset
// past the closing quote.
std::pair<std::string, std::size_t> basicString(std::string_view b, std::size_t open) {
  std::string out;
  std::size_t i = open + 1, run = i;
  auto flush = [&](std::size_t end) {
    const std::string_view r = b.substr(run, end - run);
    if (!text::isValidUtf8(r)) throw TOMLTextError(open, "a string holds bytes that are not UTF-8");
    out.append(r);
  };
  for (;;) {
    if (i >= b.size()) throw TOMLTextError(open, "a string never closed");
    const char c = b[i];
    if (c == '\n') throw TOMLTextError(open, "a string ran past the end of its line");
    if (c == '"') {
      flush(i);
      return {out, i + 1};
    }
    if (c != '\\') {
      ++i;
      continue;
    }
    flush(i);
    if (i + 1 >= b.size()) throw TOMLTextError(open, "the file ended inside an escape");
    const char e = b[i + 1];
    i += 2;
    if (const auto plain = TextEscapes::shared(e)) {
      out += *plain;
      run = i;
      continue;
    }
    switch (e) {
      case 'e': out += '\x1B'; break;
      case 'u':
      case 'U': {
        const std::size_t digits = e == 'u' ? 4 : 8;
        if (i + digits > b.size()) throw TOMLTextError(open, "a string holds an escape that is not TOML's");
        char32_t v = 0;
        for (std::size_t k = 0; k < digits; ++k) {
          const int h = hexValue(b[i + k]);
          if (h < 0) throw TOMLTextError(open, "a string holds an escape that is not TOML's");
          v = v * 16 + static_cast<char32_t>(h);
        }
        if ((v >= 0xD800 && v <= 0xDFFF) || v > 0x10FFFF)
          throw TOMLTextError(open, "a string holds an escape that is not a character");
        text::appendScalar(out, v);
        i += digits;
        break;
      }
      default: throw TOMLTextError(open, "a string holds an escape that is not TOML's");
    }
    run = i;
  }
}

std::pair<std::string, std::size_t> literalString(std::string_view b, std::size_t open) {
  for (std::size_t i = open + 1;; ++i) {
    if (i >= b.size()) throw TOMLTextError(open, "a string never closed");
    if (b[i] == '\n') throw TOMLTextError(open, "a string ran past the end of its line");
    if (b[i] == '\'') return {text::wellFormed(b.substr(open + 1, i - open - 1)), i + 1};
  }
}

// Past the closing delimiter of a multi-line string opened at `open`.
std::size_t multiLineString(std::string_view b, std::size_t open, char quote) {
  const std::string delim(3, quote);
  std::size_t i = open + 3;
  for (;;) {
    if (i + 3 > b.size()) throw TOMLTextError(open, "a multi-line string never closed");
    if (quote == '"' && b[i] == '\\') {
      i += 2;
      continue;
    }
    if (b.compare(i, 3, delim) == 0) {
      std::size_t end = i + 3;
      for (int extra = 0; extra < 2 && end < b.size() && b[end] == quote; ++extra) ++end;
      return end;
    }
    ++i;
  }
}

bool isDateTimeSeparator(std::string_view b, std::size_t start, std::size_t at) {
  if (at - start != 10 || at + 6 > b.size()) return false;
  const std::string_view d = b.substr(start, 10);
  for (int k : {0, 1, 2, 3, 5, 6, 8, 9})
    if (!tomlDigit(d[k])) return false;
  if (d[4] != '-' || d[7] != '-') return false;
  return tomlDigit(b[at + 1]) && tomlDigit(b[at + 2]) && b[at + 3] == ':' && tomlDigit(b[at + 4]) && tomlDigit(b[at + 5]);
}

class TomlScanner {
 public:
  explicit TomlScanner(std::string_view b) : b_(b) {}

  TOMLDocument run() {
    if (b_.substr(0, 3) == "\xEF\xBB\xBF") p_ = 3;
    open_ = TOMLTable{{}, false, p_, p_, p_};
    while (true) {
      const std::size_t lineStart = p_;
      skipBlanks();
      if (p_ >= b_.size()) break;
      const char c = b_[p_];
      if (c == '#' || c == '\n' || c == '\r') {
        const auto lf = b_.find('\n', p_);
        p_ = lf == std::string_view::npos ? b_.size() : lf + 1;
      } else if (c == '[') {
        header(lineStart);
      } else {
        keyLine();
      }
    }
    doc_.tables.push_back(open_);
    return std::move(doc_);
  }

 private:
  std::string_view b_;
  std::size_t p_ = 0;
  TOMLDocument doc_;
  TOMLTable open_;

  void skipBlanks() {
    while (p_ < b_.size() && (b_[p_] == ' ' || b_[p_] == '\t')) ++p_;
  }

  TOMLKey key(char terminator) {
    TOMLKey parts;
    for (;;) {
      skipBlanks();
      if (p_ >= b_.size()) throw TOMLTextError(p_, "the file ended inside a key");
      const char c = b_[p_];
      if (c == '"') {
        auto [t, end] = basicString(b_, p_);
        parts.push_back(std::move(t));
        p_ = end;
      } else if (c == '\'') {
        auto [t, end] = literalString(b_, p_);
        parts.push_back(std::move(t));
        p_ = end;
      } else if (isBareChar(c)) {
        const std::size_t s = p_;
        while (p_ < b_.size() && isBareChar(b_[p_])) ++p_;
        parts.emplace_back(b_.substr(s, p_ - s));
      } else {
        throw TOMLTextError(p_, "a key was expected");
      }
      skipBlanks();
      if (p_ >= b_.size()) throw TOMLTextError(p_, "the file ended inside a key");
      if (b_[p_] == '.') {
        ++p_;
        continue;
      }
      if (b_[p_] == terminator) return parts;
      throw TOMLTextError(p_, "a key held a character that is not allowed in one");
    }
  }

  // After a value or header: blanks, then a CR or a comment, then the line's end.
  std::size_t endOfLine() {
    skipBlanks();
    if (p_ < b_.size() && b_[p_] == '\r') {
      ++p_;
    } else if (p_ < b_.size() && b_[p_] == '#') {
      const auto lf = b_.find('\n', p_);
      p_ = lf == std::string_view::npos ? b_.size() : lf;
    }
    if (p_ < b_.size() && b_[p_] != '\n') throw TOMLTextError(p_, "there are bytes after the end of a value");
    return p_ < b_.size() ? p_ + 1 : p_;
  }

  void header(std::size_t lineStart) {
    doc_.tables.push_back(open_);
    const bool array = p_ + 1 < b_.size() && b_[p_ + 1] == '[';
    p_ += array ? 2 : 1;
    TOMLKey name = key(']');
    ++p_;
    if (array) {
      if (p_ >= b_.size() || b_[p_] != ']') throw TOMLTextError(p_, "a table header did not close");
      ++p_;
    }
    const std::size_t bodyStart = endOfLine();
    p_ = bodyStart;
    open_ = TOMLTable{std::move(name), array, lineStart, bodyStart, bodyStart};
  }

  void keyLine() {
    TOMLEntry e;
    e.keyStart = p_;
    e.key = key('=');
    ++p_;
    skipBlanks();
    const std::size_t valueStart = p_;
    e.valueEnd = consumeValue(valueStart);
    p_ = e.valueEnd;
    e.lineEnd = endOfLine();
    p_ = e.lineEnd;
    e.raw = text::wellFormed(b_.substr(valueStart, e.valueEnd - valueStart));
    e.text = decodedString(valueStart, e.valueEnd);
    open_.bodyEnd = e.lineEnd;
    doc_.entries.emplace_back(doc_.tables.size(), std::move(e));
  }

  std::optional<std::string> decodedString(std::size_t start, std::size_t end) const {
    if (start >= end) return std::nullopt;
    const char q = b_[start];
    if ((q != '"' && q != '\'') || b_.compare(start, 3, std::string(3, q)) == 0) return std::nullopt;
    auto [t, stop] = q == '"' ? basicString(b_, start) : literalString(b_, start);
    if (stop != end) return std::nullopt;
    return t;
  }

  std::size_t consumeValue(std::size_t start) {
    int depth = 0;
    bool any = false, ended = false;
    std::size_t valueEnd = start, p = start;
    while (p < b_.size()) {
      const char c = b_[p];
      if (depth == 0 && ended) {
        if (c == ' ' || c == '\t' || c == '\r') {
          ++p;
          continue;
        }
        if (c == '#' || c == '\n') break;
        if (c == ']' || c == '}') throw TOMLTextError(p, "a value closed a bracket it never opened");
        throw TOMLTextError(p, "there are bytes after the end of a value");
      }
      if (depth == 0 && (c == ' ' || c == '\t' || c == '\r')) {
        if (!any) break;
        if (c == ' ' && isDateTimeSeparator(b_, start, p)) {
          ++p;
          continue;
        }
        ended = true;
        ++p;
        continue;
      }
      if (depth == 0 && (c == '\n' || c == '#')) break;
      if (c == '"' || c == '\'') {
        if (b_.compare(p, 3, std::string(3, c)) == 0)
          p = multiLineString(b_, p, c);
        else
          p = (c == '"' ? basicString(b_, p) : literalString(b_, p)).second;
        any = true;
        valueEnd = p;
        continue;
      }
      if (c == '[' || c == '{') {
        ++depth;
      } else if (c == ']' || c == '}') {
        if (depth == 0) throw TOMLTextError(p, "a value closed a bracket it never opened");
        --depth;
      } else if (depth > 0 && c == '#') {
        const auto lf = b_.find('\n', p);
        p = lf == std::string_view::npos ? b_.size() : lf;
        continue;
      } else if (depth > 0 && (c == '\n' || c == ' ' || c == '\t' || c == '\r')) {
        ++p;
        continue;
      }
      any = true;
      ++p;
      valueEnd = p;
    }
    if (depth > 0) throw TOMLTextError(start, "a value was left open at the end of the file");
    if (!any) throw TOMLTextError(start, "a value was expected");
    return valueEnd;
  }
};

bool agreeOnCommonLength(const TOMLKey& a, const TOMLKey& b) {
  const std::size_t n = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i)
    if (a[i] != b[i]) return false;
  return true;
}

bool isBlankLine(std::string_view b, std::size_t from, std::size_t& lineEnd) {
  std::size_t i = from;
  while (i < b.size() && (b[i] == ' ' || b[i] == '\t' || b[i] == '\r')) ++i;
  if (i < b.size() && b[i] != '\n') return false;
  lineEnd = i < b.size() ? i + 1 : i;
  return true;
}

}  // namespace

TOMLEditError::TOMLEditError(const TOMLKey& name) : Error("[" + TOMLText::joined(name) + "] is not in this file") {}

const TOMLTable* TOMLDocument::table(const TOMLKey& name) const {
  for (const auto& t : tables)
    if (!t.isArrayElement && t.name == name) return &t;
  return nullptr;
}

std::vector<TOMLEntry> TOMLDocument::entriesOf(const TOMLTable& t) const {
  for (std::size_t i = 0; i < tables.size(); ++i) {
    if (!(tables[i] == t)) continue;
    std::vector<TOMLEntry> out;
    for (const auto& [idx, e] : entries)
      if (idx == i) out.push_back(e);
    return out;
  }
  return {};
}

TOMLDocument TOMLText::scan(std::string_view bytes) { return TomlScanner(bytes).run(); }

bool TOMLText::isBareKey(std::string_view t) {
  if (t.empty()) return false;
  for (char c : t)
    if (!isBareChar(c)) return false;
  return true;
}

std::string TOMLText::quote(std::string_view t) {
  std::string out = "\"";
  for (char32_t c : text::scalars(t)) {
    switch (c) {
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      default:
        if (c < 0x20 || c == 0x7F) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\u%04X", static_cast<unsigned>(c));
          out += buf;
        } else {
          text::appendScalar(out, c);
        }
    }
  }
  return out + "\"";
}

std::string TOMLText::joined(const TOMLKey& path) {
  std::string out;
  for (std::size_t i = 0; i < path.size(); ++i) {
    if (i) out += '.';
    out += isBareKey(path[i]) ? path[i] : quote(path[i]);
  }
  return out;
}

std::string TOMLText::lineEnding(std::string_view bytes) {
  return bytes.find("\r\n") != std::string_view::npos ? "\r\n" : "\n";
}

std::optional<std::string> TOMLText::unreadableReason(const TOMLDocument& doc, const std::vector<TOMLKey>& owning) {
  std::vector<TOMLKey> seen;
  for (const auto& t : doc.tables) {
    if (t.name.empty()) continue;
    bool related = false;
    for (const auto& o : owning) related = related || agreeOnCommonLength(t.name, o);
    if (!related) continue;
    if (t.isArrayElement)
      return "the table [[" + joined(t.name) + "]] is an array of tables, which is not a shape this build can edit";
    for (const auto& s : seen)
      if (s == t.name) return "the table [" + joined(t.name) + "] is declared twice in this file";
    seen.push_back(t.name);
  }
  for (const auto& [idx, e] : doc.entries) {
    const TOMLKey& tableName = doc.tables[idx].name;
    TOMLKey full = tableName;
    full.insert(full.end(), e.key.begin(), e.key.end());
    for (const auto& o : owning) {
      if (!agreeOnCommonLength(full, o) || tableName.size() >= o.size()) continue;
      // A valid inline table above the block ("mcp_servers = { other = {…} }"): TOML
      // closes it to entries added outside its braces.
      if (full.size() < o.size() && text::trimmed(e.raw).starts_with("{"))
        return "the key " + joined(full) + " is an inline table ({ … }), which TOML closes to entries added outside " +
               "its braces, so Quorvan cannot add its own beside it; written as [" + joined(full) +
               ".<name>] tables, it can";
      return "the key " + joined(full) +
             " states the Quorvan block outside a table of its own, which is not a shape this build can edit";
    }
  }
  for (const auto& o : owning) {
    const TOMLTable* t = doc.table(o);
    if (!t) continue;
    const auto lines = doc.entriesOf(*t);
    for (std::size_t i = 0; i < lines.size(); ++i)
      for (std::size_t j = 0; j < i; ++j)
        if (lines[j].key == lines[i].key)
          return "the key " + joined(lines[i].key) + " appears twice in [" + joined(o) + "] (at byte " +
                 std::to_string(lines[i].keyStart) + ")";
  }
  return std::nullopt;
}

TOMLEdit::Result TOMLEdit::setTable(std::string_view bytes, const TOMLKey& name, const std::vector<Line>& lines) {
  const TOMLDocument doc = TOMLText::scan(bytes);
  const std::string nl = TOMLText::lineEnding(bytes);
  std::string body;
  for (const auto& l : lines) body += l.key + " = " + l.value + nl;
  Result r;
  if (const TOMLTable* t = doc.table(name)) {
    const std::string prefix = t->bodyStart > 0 && bytes[t->bodyStart - 1] != '\n' ? nl : "";
    r.bytes = std::string(bytes.substr(0, t->bodyStart)) + prefix + body + std::string(bytes.substr(t->bodyEnd));
    r.appendedTrailingNewline = !prefix.empty();
    return r;
  }
  std::string out(bytes);
  if (!out.empty()) {
    if (out.back() != '\n') {
      out += nl;
      r.appendedTrailingNewline = true;
    }
    out += nl;
  }
  out += "[" + TOMLText::joined(name) + "]" + nl + body;
  r.bytes = std::move(out);
  r.created = true;
  return r;
}

std::pair<std::string, bool> TOMLEdit::setKey(std::string_view bytes, const TOMLTable& table,
                                              const std::vector<TOMLEntry>& entries, const std::string& key,
                                              const std::string& value) {
  const std::string line = TOMLText::joined({key}) + " = " + value;
  for (const auto& e : entries)
    if (e.key == TOMLKey{key})
      return {std::string(bytes.substr(0, e.keyStart)) + line + std::string(bytes.substr(e.valueEnd)), false};
  const std::string nl = TOMLText::lineEnding(bytes);
  const std::string prefix = table.bodyEnd > 0 && bytes[table.bodyEnd - 1] != '\n' ? nl : "";
  return {std::string(bytes.substr(0, table.bodyEnd)) + prefix + line + nl + std::string(bytes.substr(table.bodyEnd)),
          !prefix.empty()};
}

std::string TOMLEdit::removeKey(std::string_view bytes, const TOMLEntry& entry) {
  const auto lf = entry.keyStart == 0 ? std::string_view::npos : bytes.rfind('\n', entry.keyStart - 1);
  const std::size_t start = lf == std::string_view::npos ? 0 : lf + 1;
  return std::string(bytes.substr(0, start)) + std::string(bytes.substr(entry.lineEnd));
}

std::size_t TOMLEdit::startOfOneBlankLine(std::size_t before, std::string_view bytes) {
  if (before == 0 || bytes[before - 1] != '\n') return before;
  const auto lf = before >= 2 ? bytes.rfind('\n', before - 2) : std::string_view::npos;
  const std::size_t lineStart = lf == std::string_view::npos ? 0 : lf + 1;
  std::size_t end = 0;
  return isBlankLine(bytes, lineStart, end) && end == before ? lineStart : before;
}

std::size_t TOMLEdit::endOfOneBlankLine(std::size_t after, std::string_view bytes) {
  std::size_t end = 0;
  if (after < bytes.size() && isBlankLine(bytes, after, end)) return end;
  return after;
}

std::string TOMLEdit::removeTable(std::string_view bytes, const TOMLKey& name) {
  const TOMLDocument doc = TOMLText::scan(bytes);
  const TOMLTable* t = doc.table(name);
  if (!t) throw TOMLEditError(name);
  const std::size_t contentStart = bytes.substr(0, 3) == "\xEF\xBB\xBF" ? 3 : 0;
  const std::size_t start = startOfOneBlankLine(t->headerStart, bytes);
  std::size_t end = t->bodyEnd;
  if (start == contentStart) end = endOfOneBlankLine(t->bodyEnd, bytes);
  return std::string(bytes.substr(0, start)) + std::string(bytes.substr(end));
}

}  // namespace quorvan::connectors
