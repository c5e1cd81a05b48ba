#include "QuorvanConnectors/ConfigFile/JSONText.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <set>

#include "QuorvanConnectors/ConfigFile/TextEscapes.h"
#include "QuorvanFoundations/Text.h"

namespace quorvan::connectors {

namespace {

constexpr int kMaxDepth = 64;

bool isWhitespace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
using TextEscapes::hexValue;

// Where the plain run of a string that starts at `from` ends: the first quote,
// backslash or control character (or the end). `nonAscii` is set when the run holds a
// byte of 0x80 or above, so that only such runs need a UTF-8 check. Eight bytes are
// looked at together; an agent's file is mostly long runs of plain ASCII text.
std::size_t jsonPlainRunEnd(std::string_view b, std::size_t from, bool& nonAscii) {
  constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
  constexpr std::uint64_t kHighs = 0x8080808080808080ULL;
  const auto anyZero = [](std::uint64_t v) { return (v - kOnes) & ~v & kHighs; };
  const char* d = b.data();
  const std::size_t n = b.size();
  std::size_t p = from;
  std::uint64_t high = 0;
  while (p + 8 <= n) {
    std::uint64_t w;
    std::memcpy(&w, d + p, 8);
    const std::uint64_t special =
        anyZero(w ^ (kOnes * '"')) | anyZero(w ^ (kOnes * '\\')) | ((w - kOnes * 0x20) & ~w & kHighs);
    if (special) break;
    high |= w & kHighs;
    p += 8;
  }
  for (; p < n; ++p) {
    const unsigned char c = static_cast<unsigned char>(d[p]);
    if (c == '"' || c == '\\' || c < 0x20) break;
    if (c >= 0x80) high = 1;
  }
  if (high) nonAscii = true;
  return p;
}

class Scanner {
 public:
  Scanner(std::string_view bytes, JSONDialect dialect, const JSONScanOptions& options)
      : b_(bytes), dialect_(dialect), options_(options) {}

  JSONScan document() {
    // Some editors on other systems start a file with one; it is invisible in most editors,
    // so the user is told what it is.
    if (b_.substr(0, 3) == "\xEF\xBB\xBF")
      throw JSONTextError(0, "the file starts with an invisible byte-order mark, which JSON does not allow");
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
  std::size_t p_ = 0;
  int depth_ = 0;
  std::vector<ByteRange> comments_;

  bool atEnd() const { return p_ >= b_.size(); }

  void skipTrivia() {
    for (;;) {
      // Indentation comes in long runs of spaces: eight at a time first.
      while (p_ + 8 <= b_.size() && std::memcmp(b_.data() + p_, "        ", 8) == 0) p_ += 8;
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
        readString(&n.text);
        n.end = p_;
        return n;
      }
      case '{': return object();
      case '[': return array();
      default: {
        JSONNode n;
        n.start = p_;
        scalar(n.kind, n.flag);
        n.end = p_;
        return n;
      }
    }
  }

  // A value that is checked exactly as value() checks it (the same errors at the same
  // offsets) but builds nothing: only its span and kind are kept.
  JSONNode skimmed() {
    if (atEnd()) throw JSONTextError(p_, "the document ended where a value was expected");
    JSONNode n;
    n.start = p_;
    n.skimmed = true;
    switch (b_[p_]) {
      case '"':
        n.kind = JSONNode::Kind::string;
        readString(nullptr);
        break;
      case '{':
        n.kind = JSONNode::Kind::object;
        skipObject();
        break;
      case '[':
        n.kind = JSONNode::Kind::array;
        skipArray();
        break;
      default: scalar(n.kind, n.flag);
    }
    n.end = p_;
    return n;
  }

  void skip() {
    if (atEnd()) throw JSONTextError(p_, "the document ended where a value was expected");
    switch (b_[p_]) {
      case '"': readString(nullptr); return;
      case '{': skipObject(); return;
      case '[': skipArray(); return;
      default: {
        JSONNode::Kind kind;
        bool flag;
        scalar(kind, flag);
      }
    }
  }

  // A literal or a number at p_; leaves p_ past it.
  void scalar(JSONNode::Kind& kind, bool& flag) {
    flag = false;
    switch (b_[p_]) {
      case 't':
        literal("true");
        kind = JSONNode::Kind::boolean;
        flag = true;
        return;
      case 'f':
        literal("false");
        kind = JSONNode::Kind::boolean;
        return;
      case 'n':
        literal("null");
        kind = JSONNode::Kind::null;
        return;
      default:
        number();
        kind = JSONNode::Kind::number;
    }
  }

  void literal(std::string_view word) {
    if (b_.substr(p_, word.size()) != word) throw JSONTextError(p_, "a value was expected");
    p_ += word.size();
  }

  void number() {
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
  }

  void enter(std::size_t at) {
    if (++depth_ > kMaxDepth) throw JSONTextError(at, "the document nests deeper than 64 levels");
  }

  // The member list of an object at p_, shared by the building and the skipping reader:
  // `member` reads one member whose name starts at p_ (it reads the name, the colon and
  // the value).
  template <typename Member>
  void members(const Member& member) {
    enter(p_);
    ++p_;
    skipTrivia();
    if (!atEnd() && b_[p_] == '}') {
      ++p_;
    } else {
      for (;;) {
        skipTrivia();
        if (atEnd() || b_[p_] != '"') throw JSONTextError(p_, "a member name was expected");
        member();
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
  }

  void colon() {
    skipTrivia();
    if (atEnd() || b_[p_] != ':') throw JSONTextError(p_, "a colon was expected after a member name");
    ++p_;
    skipTrivia();
  }

  JSONNode object() {
    JSONNode n;
    n.start = p_;
    n.kind = JSONNode::Kind::object;
    members([&] {
      JSONMember m;
      m.keyStart = p_;
      readString(&m.key);
      colon();
      const bool skim = depth_ == 1 && options_.skimRootMembers &&
                        std::find(options_.keep.begin(), options_.keep.end(), m.key) == options_.keep.end();
      m.value = skim ? skimmed() : value();
      n.members.push_back(std::move(m));
    });
    n.end = p_;
    return n;
  }

  void skipObject() {
    members([&] {
      readString(nullptr);
      colon();
      skip();
    });
  }

  template <typename Element>
  void elements(const Element& element) {
    enter(p_);
    ++p_;
    skipTrivia();
    if (!atEnd() && b_[p_] == ']') {
      ++p_;
    } else {
      for (;;) {
        skipTrivia();
        element();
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
  }

  JSONNode array() {
    JSONNode n;
    n.start = p_;
    n.kind = JSONNode::Kind::array;
    elements([&] { n.elements.push_back(value()); });
    n.end = p_;
    return n;
  }

  void skipArray() {
    elements([&] { skip(); });
  }

  // Reads a string starting at its opening quote into `out` (decoded), or only checks
  // it when `out` is null; leaves p_ past the closing quote. A plain run is checked
  // as UTF-8 when it ends, and a control character fails before that check.
  void readString(std::string* out) {
    const std::size_t open = p_;
    ++p_;
    for (;;) {
      bool nonAscii = false;
      const std::size_t runStart = p_;
      p_ = jsonPlainRunEnd(b_, p_, nonAscii);
      if (atEnd()) throw JSONTextError(open, "the document ended inside a string");
      const unsigned char c = static_cast<unsigned char>(b_[p_]);
      if (c < 0x20) throw JSONTextError(open, "a string holds an unescaped control character");
      const std::string_view run = b_.substr(runStart, p_ - runStart);
      if (nonAscii && !text::isValidUtf8(run)) throw JSONTextError(open, "a string holds bytes that are not UTF-8");
      if (out) out->append(run);
      if (c == '"') {
        ++p_;
        return;
      }
      if (p_ + 1 >= b_.size()) throw JSONTextError(open, "the document ended inside an escape");
      const char e = b_[p_ + 1];
      p_ += 2;
      if (const auto plain = TextEscapes::shared(e)) {
        if (out) *out += *plain;
        continue;
      }
      switch (e) {
        case '/':
          if (out) *out += '/';
          break;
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
          if (out) text::appendScalar(*out, scalar);
          break;
        }
        default: throw JSONTextError(open, "a string holds an escape that is not JSON's");
      }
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
