#include "QuorvanConnectors/ConfigFile/JSONEdit.h"

#include <cstdio>

#include "QuorvanFoundations/Text.h"

namespace quorvan::connectors {

namespace {

bool isWs(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

std::string describe(JSONEditError::Case c, const JSONPath& path, const std::string& key, std::size_t index) {
  const std::string n = JSONEditError::name(path);
  switch (c) {
    case JSONEditError::Case::notAnObject: return n + " is not an object";
    case JSONEditError::Case::notAnArray: return n + " is not an array";
    case JSONEditError::Case::noSuchMember: return key + " is not in " + n;
    case JSONEditError::Case::noSuchElement: return n + " has no element " + std::to_string(index);
  }
  return n;
}

std::string splice(std::string_view bytes, ByteRange r, std::string_view with) {
  std::string out;
  out.reserve(bytes.size() - (r.end - r.start) + with.size());
  out.append(bytes.substr(0, r.start));
  out.append(with);
  out.append(bytes.substr(r.end));
  return out;
}

struct Prefix {
  std::string prefix, indent;
  RenderStyle style;
};

Prefix insertionPrefix(std::size_t before, std::string_view bytes, const std::string& newline) {
  const ByteRange run = JSONEdit::whitespaceRun(before, bytes);
  Prefix p;
  p.prefix = std::string(bytes.substr(run.start, run.end - run.start));
  const auto lf = p.prefix.rfind('\n');
  p.indent = lf == std::string::npos ? std::string() : p.prefix.substr(lf + 1);
  p.style.multiline = lf != std::string::npos;
  p.style.newline = newline;
  return p;
}

const JSONNode& objectAt(const JSONNode& root, const JSONPath& at) {
  const JSONNode* n = root.node(at);
  if (!n || !n->isObject()) throw JSONEditError(JSONEditError::Case::notAnObject, at);
  return *n;
}

const JSONNode& arrayAt(const JSONNode& root, const JSONPath& at) {
  const JSONNode* n = root.node(at);
  if (!n || !n->isArray()) throw JSONEditError(JSONEditError::Case::notAnArray, at);
  return *n;
}

// Only the top-level member the path runs through is built in full; the rest of a
// large file is checked but not kept.
JSONScanOptions along(const JSONPath& at) {
  if (!at.empty() && at.front().asKey()) return JSONText::keeping({*at.front().asKey()});
  return JSONText::keeping({});
}

bool hasLF(std::string_view bytes, std::size_t from, std::size_t to) {
  return bytes.substr(from, to - from).find('\n') != std::string_view::npos;
}

}  // namespace

JSONEditError::JSONEditError(Case c, JSONPath path, std::string key, std::size_t index)
    : Error(describe(c, path, key, index)), case_(c), path_(std::move(path)) {}

std::string JSONEditError::name(const JSONPath& path) {
  if (path.empty()) return "the top-level value";
  std::string out;
  for (std::size_t i = 0; i < path.size(); ++i) {
    if (i) out += '.';
    if (const auto* k = path[i].asKey())
      out += *k;
    else
      out += "[" + std::to_string(*path[i].asIndex()) + "]";
  }
  return out;
}

JSONLiteral JSONLiteral::object(std::vector<JSONLiteralMember> m) {
  JSONLiteral l;
  l.kind = Kind::object;
  l.members = std::move(m);
  return l;
}

JSONLiteral JSONLiteral::array(std::vector<JSONLiteral> e) {
  JSONLiteral l;
  l.kind = Kind::array;
  l.elements = std::move(e);
  return l;
}

JSONLiteral JSONLiteral::string(std::string s) {
  JSONLiteral l;
  l.kind = Kind::string;
  l.text = std::move(s);
  return l;
}

JSONLiteral JSONLiteral::integer(std::int64_t n) {
  JSONLiteral l;
  l.kind = Kind::number;
  l.number = n;
  return l;
}

JSONLiteral JSONLiteral::boolean(bool b) {
  JSONLiteral l;
  l.kind = Kind::boolean;
  l.flag = b;
  return l;
}

JSONValue JSONLiteral::value() const {
  JSONValue v;
  switch (kind) {
    case Kind::object:
      v.kind = JSONValue::Kind::object;
      for (const auto& [k, m] : members) v.object[text::nfc(k)] = m.value();
      break;
    case Kind::array:
      v.kind = JSONValue::Kind::array;
      for (const auto& e : elements) v.array.push_back(e.value());
      break;
    case Kind::string:
      v.kind = JSONValue::Kind::string;
      v.text = text::nfc(text);
      break;
    case Kind::number:
      v.kind = JSONValue::Kind::number;
      v.text = std::to_string(number);
      break;
    case Kind::boolean:
      v.kind = JSONValue::Kind::boolean;
      v.flag = flag;
      break;
  }
  return v;
}

std::string JSONLiteral::quote(std::string_view textIn) {
  std::string out = "\"";
  for (char32_t c : text::scalars(textIn)) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case 0x08: out += "\\b"; break;
      case 0x09: out += "\\t"; break;
      case 0x0A: out += "\\n"; break;
      case 0x0C: out += "\\f"; break;
      case 0x0D: out += "\\r"; break;
      default:
        if (c < 0x20) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\u%04x", static_cast<unsigned>(c));
          out += buf;
        } else {
          text::appendScalar(out, c);
        }
    }
  }
  out += '"';
  return out;
}

std::string JSONLiteral::render(std::string_view indent, std::string_view unit, const RenderStyle& style) const {
  switch (kind) {
    case Kind::string: return quote(text);
    case Kind::number: return std::to_string(number);
    case Kind::boolean: return flag ? "true" : "false";
    case Kind::array: {
      if (elements.empty()) return "[]";
      std::string out = "[";
      if (!style.multiline) {
        for (std::size_t i = 0; i < elements.size(); ++i) {
          if (i) out += ',';
          out += elements[i].render("", unit, style);
        }
        return out + "]";
      }
      const std::string inner = std::string(indent) + std::string(unit);
      out += style.newline;
      for (std::size_t i = 0; i < elements.size(); ++i) {
        if (i) out += "," + style.newline;
        out += inner + elements[i].render(inner, unit, style);
      }
      return out + style.newline + std::string(indent) + "]";
    }
    case Kind::object: {
      if (members.empty()) return "{}";
      std::string out = "{";
      if (!style.multiline) {
        for (std::size_t i = 0; i < members.size(); ++i) {
          if (i) out += ',';
          out += quote(members[i].key) + ":" + members[i].value.render("", unit, style);
        }
        return out + "}";
      }
      const std::string inner = std::string(indent) + std::string(unit);
      out += style.newline;
      for (std::size_t i = 0; i < members.size(); ++i) {
        if (i) out += "," + style.newline;
        out += inner + quote(members[i].key) + ": " + members[i].value.render(inner, unit, style);
      }
      return out + style.newline + std::string(indent) + "}";
    }
  }
  return {};
}

std::string JSONEdit::lineEnding(std::string_view bytes) {
  return bytes.find("\r\n") != std::string_view::npos ? "\r\n" : "\n";
}

ByteRange JSONEdit::whitespaceRun(std::size_t before, std::string_view bytes) {
  std::size_t s = before;
  while (s > 0 && isWs(bytes[s - 1])) --s;
  return {s, before};
}

std::string JSONEdit::lineIndent(std::size_t of, std::string_view bytes) {
  std::size_t lineStart = of;
  while (lineStart > 0 && bytes[lineStart - 1] != '\n') --lineStart;
  std::size_t e = lineStart;
  while (e < of && (bytes[e] == ' ' || bytes[e] == '\t')) ++e;
  return std::string(bytes.substr(lineStart, e - lineStart));
}

bool JSONEdit::spansLines(const JSONNode& node, std::string_view bytes) { return hasLF(bytes, node.start, node.end); }

std::string JSONEdit::indentUnit(const JSONNode& root, std::string_view bytes) {
  std::string unit;
  if (root.isObject() && !root.members.empty())
    unit = lineIndent(root.members.front().keyStart, bytes);
  else if (root.isArray() && !root.elements.empty())
    unit = lineIndent(root.elements.front().start, bytes);
  return unit.empty() ? std::string("  ") : unit;
}

std::string JSONEdit::setMember(std::string_view bytes, const JSONPath& at, const std::string& key,
                                const JSONLiteral& literal, JSONDialect dialect) {
  return setMember(bytes, JSONText::scanWithTrivia(bytes, dialect, along(at)), at, key, literal);
}

std::string JSONEdit::setMember(std::string_view bytes, const JSONScan& scan, const JSONPath& at,
                                const std::string& key, const JSONLiteral& literal) {
  const JSONNode& o = objectAt(scan.root, at);
  const std::string unit = indentUnit(scan.root, bytes);
  const std::string newline = lineEnding(bytes);
  const std::string keyNfc = text::nfc(key);
  for (const auto& m : o.members) {
    if (text::nfc(m.key) != keyNfc) continue;
    RenderStyle style{spansLines(o, bytes), newline};
    return splice(bytes, {m.value.start, m.value.end}, literal.render(lineIndent(m.keyStart, bytes), unit, style));
  }
  if (!o.members.empty()) {
    const JSONMember& last = o.members.back();
    const Prefix p = insertionPrefix(last.keyStart, bytes, newline);
    const std::string text = "," + p.prefix + JSONLiteral::quote(key) + (p.style.multiline ? ": " : ":") +
                             literal.render(p.indent, unit, p.style);
    return splice(bytes, {last.value.end, last.value.end}, text);
  }
  const ByteRange inside{o.start + 1, o.end - 1};
  const std::size_t comments = JSONComments::count(scan.comments, inside);
  const std::string objIndent = lineIndent(o.start, bytes);
  const std::string memberIndent = objIndent + unit;
  const RenderStyle multi{true, newline};
  const RenderStyle single{false, newline};
  if (comments == 0) {
    if (bytes.find('\n') == std::string_view::npos)
      return splice(bytes, inside, JSONLiteral::quote(key) + ":" + literal.render("", unit, single));
    return splice(bytes, inside,
                  newline + memberIndent + JSONLiteral::quote(key) + ": " + literal.render(memberIndent, unit, multi) +
                      newline + objIndent);
  }
  if (!hasLF(bytes, inside.start, inside.end))
    return splice(bytes, {inside.end, inside.end}, JSONLiteral::quote(key) + ":" + literal.render("", unit, single));
  ByteRange run = whitespaceRun(inside.end, bytes);
  if (run.start < inside.start) run.start = inside.start;
  return splice(bytes, run,
                newline + memberIndent + JSONLiteral::quote(key) + ": " + literal.render(memberIndent, unit, multi) +
                    newline + objIndent);
}

std::string JSONEdit::appendElement(std::string_view bytes, const JSONPath& at, const JSONLiteral& literal) {
  const JSONNode root = JSONText::scan(bytes, JSONDialect::json, along(at));
  const JSONNode& a = arrayAt(root, at);
  const std::string unit = indentUnit(root, bytes);
  const std::string newline = lineEnding(bytes);
  if (!a.elements.empty()) {
    const JSONNode& last = a.elements.back();
    const Prefix p = insertionPrefix(last.start, bytes, newline);
    return splice(bytes, {last.end, last.end}, "," + p.prefix + literal.render(p.indent, unit, p.style));
  }
  const ByteRange inside{a.start + 1, a.end - 1};
  if (bytes.find('\n') == std::string_view::npos)
    return splice(bytes, inside, literal.render("", unit, RenderStyle{false, newline}));
  const std::string arrIndent = lineIndent(a.start, bytes);
  const std::string elemIndent = arrIndent + unit;
  return splice(bytes, inside,
                newline + elemIndent + literal.render(elemIndent, unit, RenderStyle{true, newline}) + newline + arrIndent);
}

std::string JSONEdit::insertElementAfter(std::string_view bytes, const JSONPath& at, std::size_t after,
                                         const JSONLiteral& literal) {
  const JSONNode root = JSONText::scan(bytes, JSONDialect::json, along(at));
  const JSONNode& a = arrayAt(root, at);
  if (after >= a.elements.size()) throw JSONEditError(JSONEditError::Case::noSuchElement, at, {}, after);
  const JSONNode& e = a.elements[after];
  const Prefix p = insertionPrefix(e.start, bytes, lineEnding(bytes));
  return splice(bytes, {e.end, e.end}, "," + p.prefix + literal.render(p.indent, indentUnit(root, bytes), p.style));
}

std::string JSONEdit::replaceValue(std::string_view bytes, const JSONPath& at, const JSONLiteral& literal,
                                   bool multiline) {
  const JSONNode root = JSONText::scan(bytes, JSONDialect::json, along(at));
  const JSONNode* n = root.node(at);
  if (!n) throw JSONEditError(JSONEditError::Case::noSuchElement, at);
  const RenderStyle style{multiline, lineEnding(bytes)};
  return splice(bytes, {n->start, n->end}, literal.render(lineIndent(n->start, bytes), indentUnit(root, bytes), style));
}

std::string JSONEdit::removeMember(std::string_view bytes, const JSONPath& at, const std::string& key,
                                   JSONDialect dialect) {
  const JSONScan scan = JSONText::scanWithTrivia(bytes, dialect, along(at));
  const JSONNode& o = objectAt(scan.root, at);
  const std::string keyNfc = text::nfc(key);
  std::size_t i = 0;
  for (; i < o.members.size(); ++i)
    if (text::nfc(o.members[i].key) == keyNfc) break;
  if (i == o.members.size()) throw JSONEditError(JSONEditError::Case::noSuchMember, at, key);
  ByteRange span;
  const ByteRange inside{o.start + 1, o.end - 1};
  if (o.members.size() > 1 && i == 0) {
    span = {o.members[0].keyStart, o.members[1].keyStart};
  } else if (o.members.size() > 1) {
    span = {o.members[i - 1].value.end, o.members[i].value.end};
  } else if (JSONComments::count(scan.comments, inside) == 0) {
    span = inside;
  } else if (hasLF(bytes, inside.start, inside.end)) {
    ByteRange run = whitespaceRun(o.members[0].keyStart, bytes);
    std::size_t s = std::max(run.start, inside.start);
    s = std::min(s, inside.end);
    span = {s, o.members[0].value.end};
  } else {
    span = {o.members[0].keyStart, o.members[0].value.end};
  }
  return splice(bytes, span, JSONComments::preserved(bytes, span, scan.comments, lineEnding(bytes)));
}

std::string JSONEdit::removeElement(std::string_view bytes, const JSONPath& at, std::size_t index) {
  const JSONNode root = JSONText::scan(bytes, JSONDialect::json, along(at));
  const JSONNode& a = arrayAt(root, at);
  if (index >= a.elements.size()) throw JSONEditError(JSONEditError::Case::noSuchElement, at, {}, index);
  if (a.elements.size() == 1) return splice(bytes, {a.start + 1, a.end - 1}, "");
  if (index == 0) return splice(bytes, {a.elements[0].start, a.elements[1].start}, "");
  return splice(bytes, {a.elements[index - 1].end, a.elements[index].end}, "");
}

}  // namespace quorvan::connectors
