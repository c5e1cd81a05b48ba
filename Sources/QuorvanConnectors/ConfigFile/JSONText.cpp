#include "QuorvanConnectors/ConfigFile/JSONText.h"

#include <algorithm>
#include <set>

#include "QuorvanConnectors/ConfigFile/TextEscapes.h"
#include "QuorvanFoundations/Text.h"

namespace quorvan::connectors {

namespace {

constexpr int kMaxDepth = 64;

bool isWhitespace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
using TextEscapes::hexValue;

class Scanner {
 public:
  Scanner(std::string_view bytes, JSONDialect dialect, const JSONScanOptions& options)
      : b_(bytes), dialect_(dialect), options_(options) {}

  JSONScan document() {
    skipTrivia();
    JSONScan out;
    out.root = value();
    skipTrivia();
    if (p_ < b_.size()) throw JSONTextError(p_, "there are bytes after the top-level value");
    out.comments = std::move(comments_);
    return out;
  }

 private:
  std::string_view b_;
  JSONDialect dialect_;
  const JSONScanOptions& options_;
  int skimming_ = 0;  // > 0 while inside a value that is checked but not kept
  std::size_t p_ = 0;
  int depth_ = 0;
  std::vector<ByteRange> comments_;

  bool atEnd() const { return p_ >= b_.size(); }

  void skipTrivia() {
    for (;;) {
      while (p_ < b_.size() && isWhitespace(b_[p_])) ++p_;
      if (dialect_ != JSONDialect::jsonWithComments || atEnd()) return;
      auto c = JSONComments::span(b_, p_);
      if (!c) return;
      comments_.push_back(*c);
      p_ = c->end;
    }
  }

  JSONNode value() {
    if (atEnd()) throw JSONTextError(p_, "the document ended where a value was expected");
    switch (b_[p_]) {
      case '"': {
        JSONNode n;
        n.start = p_;
        n.kind = JSONNode::Kind::string;
        n.text = string();
        n.end = p_;
        return n;
      }
      case '{': return object();
      case '[': return array();
      case 't': return literal("true", JSONNode::Kind::boolean, true);
      case 'f': return literal("false", JSONNode::Kind::boolean, false);
      case 'n': return literal("null", JSONNode::Kind::null, false);
      default: return number();
    }
  }

  JSONNode literal(std::string_view word, JSONNode::Kind kind, bool flag) {
    const std::size_t s = p_;
    if (b_.substr(s, word.size()) != word) throw JSONTextError(s, "a value was expected");
    p_ += word.size();
    JSONNode n;
    n.start = s;
    n.end = p_;
    n.kind = kind;
    n.flag = flag;
    return n;
  }

  JSONNode number() {
    const std::size_t s = p_;
    auto fail = [&] { throw JSONTextError(s, "a value was expected"); };
    if (p_ < b_.size() && b_[p_] == '-') ++p_;
    if (p_ < b_.size() && b_[p_] == '0') {
      ++p_;
    } else if (p_ < b_.size() && b_[p_] >= '1' && b_[p_] <= '9') {
      while (p_ < b_.size() && isDigit(b_[p_])) ++p_;
    } else {
      fail();
    }
    if (p_ < b_.size() && b_[p_] == '.') {
      ++p_;
      if (p_ >= b_.size() || !isDigit(b_[p_])) fail();
      while (p_ < b_.size() && isDigit(b_[p_])) ++p_;
    }
    if (p_ < b_.size() && (b_[p_] == 'e' || b_[p_] == 'E')) {
      ++p_;
      if (p_ < b_.size() && (b_[p_] == '+' || b_[p_] == '-')) ++p_;
      if (p_ >= b_.size() || !isDigit(b_[p_])) fail();
      while (p_ < b_.size() && isDigit(b_[p_])) ++p_;
    }
    JSONNode n;
    n.start = s;
    n.end = p_;
    n.kind = JSONNode::Kind::number;
    return n;
  }

  void enter(std::size_t at) {
    if (++depth_ > kMaxDepth) throw JSONTextError(at, "the document nests deeper than 64 levels");
  }

  JSONNode object() {
    JSONNode n;
    n.start = p_;
    n.kind = JSONNode::Kind::object;
    enter(p_);
    ++p_;
    skipTrivia();
    if (!atEnd() && b_[p_] == '}') {
      ++p_;
    } else {
      for (;;) {
        skipTrivia();
        if (atEnd() || b_[p_] != '"') throw JSONTextError(p_, "a member name was expected");
        JSONMember m;
        m.keyStart = p_;
        m.key = string();
        skipTrivia();
        if (atEnd() || b_[p_] != ':') throw JSONTextError(p_, "a colon was expected after a member name");
        ++p_;
        skipTrivia();
        const bool skim = !skimming_ && depth_ == 1 && options_.skimRootMembers &&
                          std::find(options_.keep.begin(), options_.keep.end(), m.key) == options_.keep.end();
        if (skim) ++skimming_;
        m.value = value();
        if (skim) {
          --skimming_;
          m.value.skimmed = true;
        }
        if (!skimming_) n.members.push_back(std::move(m));
        skipTrivia();
        if (atEnd()) throw JSONTextError(p_, "the document ended inside an object");
        if (b_[p_] == ',') {
          ++p_;
          continue;
        }
        if (b_[p_] == '}') {
          ++p_;
          break;
        }
        throw JSONTextError(p_, "a comma or a closing brace was expected");
      }
    }
    --depth_;
    n.end = p_;
    return n;
  }

  JSONNode array() {
    JSONNode n;
    n.start = p_;
    n.kind = JSONNode::Kind::array;
    enter(p_);
    ++p_;
    skipTrivia();
    if (!atEnd() && b_[p_] == ']') {
      ++p_;
    } else {
      for (;;) {
        skipTrivia();
        if (skimming_)
          (void)value();
        else
          n.elements.push_back(value());
        skipTrivia();
        if (atEnd()) throw JSONTextError(p_, "the document ended inside an array");
        if (b_[p_] == ',') {
          ++p_;
          continue;
        }
        if (b_[p_] == ']') {
          ++p_;
          break;
        }
        throw JSONTextError(p_, "a comma or a closing bracket was expected");
      }
    }
    --depth_;
    n.end = p_;
    return n;
  }

  // Reads a string starting at its opening quote; leaves p_ past the closing quote.
  std::string string() {
    const std::size_t open = p_;
    ++p_;
    std::string out;
    std::size_t runStart = p_;
    auto flushRun = [&](std::size_t runEnd) {
      std::string_view run = b_.substr(runStart, runEnd - runStart);
      if (!text::isValidUtf8(run)) throw JSONTextError(open, "a string holds bytes that are not UTF-8");
      if (!skimming_) out.append(run);
    };
    for (;;) {
      if (atEnd()) throw JSONTextError(open, "the document ended inside a string");
      const unsigned char c = static_cast<unsigned char>(b_[p_]);
      if (c == '"') {
        flushRun(p_);
        ++p_;
        return out;
      }
      if (c < 0x20) throw JSONTextError(open, "a string holds an unescaped control character");
      if (c != '\\') {
        ++p_;
        continue;
      }
      flushRun(p_);
      if (p_ + 1 >= b_.size()) throw JSONTextError(open, "the document ended inside an escape");
      const char e = b_[p_ + 1];
      p_ += 2;
      if (const auto plain = TextEscapes::shared(e)) {
        out += *plain;
        runStart = p_;
        continue;
      }
      switch (e) {
        case '/': out += '/'; break;
        case 'u': {
          const char32_t first = hex4(open);
          char32_t scalar = first;
          if (first >= 0xD800 && first <= 0xDBFF) {
            if (p_ + 1 < b_.size() && b_[p_] == '\\' && b_[p_ + 1] == 'u') {
              p_ += 2;
              const char32_t low = hex4(open);
              if (low < 0xDC00 || low > 0xDFFF) throw JSONTextError(open, "a string holds an unpaired surrogate");
              scalar = 0x10000 + (first - 0xD800) * 0x400 + (low - 0xDC00);
            } else {
              throw JSONTextError(open, "a string holds an unpaired surrogate");
            }
          } else if (first >= 0xDC00 && first <= 0xDFFF) {
            throw JSONTextError(open, "a string holds an unpaired surrogate");
          }
          if (!skimming_) text::appendScalar(out, scalar);
          break;
        }
        default: throw JSONTextError(open, "a string holds an escape that is not JSON's");
      }
      runStart = p_;
    }
  }

  char32_t hex4(std::size_t open) {
    if (p_ + 4 > b_.size()) throw JSONTextError(open, "a string holds a \\u escape that is not four hex digits");
    char32_t v = 0;
    for (int i = 0; i < 4; ++i) {
      const int h = hexValue(b_[p_ + i]);
      if (h < 0) throw JSONTextError(open, "a string holds a \\u escape that is not four hex digits");
      v = v * 16 + static_cast<char32_t>(h);
    }
    p_ += 4;
    return v;
  }
};

}  // namespace

JSONScan JSONText::scanWithTrivia(std::string_view document, JSONDialect dialect, const JSONScanOptions& options) {
  return Scanner(document, dialect, options).document();
}

const JSONMember* JSONNode::member(std::string_view key) const {
  if (!isObject()) return nullptr;
  for (const auto& m : members)
    if (m.key == key) return &m;
  return nullptr;
}

const JSONNode* JSONNode::node(const std::vector<JSONStep>& path) const {
  const JSONNode* at = this;
  for (const auto& step : path) {
    if (const auto* k = step.asKey()) {
      const JSONMember* m = at->member(*k);
      if (!m) return nullptr;
      at = &m->value;
    } else {
      const std::size_t i = *step.asIndex();
      if (!at->isArray() || i >= at->elements.size()) return nullptr;
      at = &at->elements[i];
    }
  }
  return at;
}

JSONValue JSONNode::value(std::string_view document) const {
  if (skimmed) {
    const std::string_view own = document.substr(start, end - start);
    return JSONText::scan(own, JSONDialect::jsonWithComments).value(own);
  }
  JSONValue v;
  switch (kind) {
    case Kind::object:
      v.kind = JSONValue::Kind::object;
      for (const auto& m : members) v.object[text::nfc(m.key)] = m.value.value(document);
      break;
    case Kind::array:
      v.kind = JSONValue::Kind::array;
      for (const auto& e : elements) v.array.push_back(e.value(document));
      break;
    case Kind::string:
      v.kind = JSONValue::Kind::string;
      v.text = text::nfc(text);
      break;
    case Kind::number:
      v.kind = JSONValue::Kind::number;
      v.text = text::wellFormed(document.substr(start, end - start));
      break;
    case Kind::boolean:
      v.kind = JSONValue::Kind::boolean;
      v.flag = flag;
      break;
    case Kind::null: v.kind = JSONValue::Kind::null; break;
  }
  return v;
}

std::optional<ByteRange> JSONComments::span(std::string_view document, std::size_t at) {
  if (at + 2 > document.size() || document[at] != '/') return std::nullopt;
  if (document[at + 1] == '/') {
    std::size_t lf = document.find('\n', at + 2);
    std::size_t end = lf == std::string_view::npos ? document.size() : lf;
    if (lf != std::string_view::npos && end > at + 2 && document[end - 1] == '\r') --end;
    return ByteRange{at, end};
  }
  if (document[at + 1] == '*') {
    std::size_t close = document.find("*/", at + 2);
    if (close == std::string_view::npos) throw JSONTextError(at, "the document ended inside a comment");
    return ByteRange{at, close + 2};
  }
  return std::nullopt;
}

std::size_t JSONComments::count(const std::vector<ByteRange>& comments, ByteRange inside) {
  std::size_t n = 0;
  for (const auto& c : comments)
    if (c.start >= inside.start && c.end <= inside.end) ++n;
  return n;
}

std::string JSONComments::preserved(std::string_view document, ByteRange range,
                                    const std::vector<ByteRange>& comments, std::string_view newline) {
  std::vector<ByteRange> kept;
  for (const auto& c : comments)
    if (c.start >= range.start && c.end <= range.end) kept.push_back(c);
  auto runStart = [&](std::size_t at) {
    std::size_t s = at;
    while (s > range.start && isWhitespace(document[s - 1])) --s;
    return s;
  };
  std::string out;
  for (std::size_t i = 0; i < kept.size(); ++i) {
    const auto& c = kept[i];
    out += text::wellFormed(document.substr(runStart(c.start), c.end - runStart(c.start)));
    const bool isLine = document[c.start + 1] == '/';
    if (!isLine) continue;
    bool needsBreak;
    if (i + 1 < kept.size()) {
      const std::size_t s = runStart(kept[i + 1].start);
      std::string_view run = document.substr(s, kept[i + 1].start - s);
      needsBreak = run.find_first_of("\r\n") == std::string_view::npos;
    } else {
      needsBreak = range.end >= document.size() || (document[range.end] != '\n' && document[range.end] != '\r');
    }
    if (needsBreak) out += newline;
  }
  return out;
}

std::optional<std::string> repeatedKeyReason(const std::vector<const JSONNode*>& objects) {
  for (const JSONNode* o : objects) {
    if (!o || !o->isObject()) continue;
    std::set<std::string> seen;
    for (const auto& m : o->members)
      if (!seen.insert(text::isAscii(m.key) ? m.key : text::nfc(m.key)).second)
        return "the name \"" + m.key + "\" appears twice in one object (at byte " + std::to_string(m.keyStart) + ")";
  }
  return std::nullopt;
}

}  // namespace quorvan::connectors
