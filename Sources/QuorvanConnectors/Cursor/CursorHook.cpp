#include "QuorvanConnectors/Cursor/CursorHook.h"

#include <algorithm>

#include "QuorvanConnectors/HookGroups.h"
#include "QuorvanFoundations/Text.h"

namespace quorvan::connectors {

namespace {

const std::string kPrompt = "beforeSubmitPrompt";
const std::string kPreTool = "preToolUse";
JSONStep K(const std::string& k) { return JSONStep::key(k); }
JSONNode parse(const std::string& bytes) { return JSONText::scan(bytes, JSONDialect::json); }

std::string rawText(const JSONNode& n, const std::string& bytes) {
  return text::wellFormed(std::string_view(bytes).substr(n.start, n.end - n.start));
}

std::vector<std::string> foreignFields(const JSONNode& element, const std::string& bytes,
                                       const std::vector<std::string>& ours) {
  std::vector<std::string> out;
  if (!element.isObject()) return out;
  for (const auto& m : element.members) {
    if (std::find(ours.begin(), ours.end(), m.key) != ours.end()) continue;
    std::string joined;
    bool gap = false;
    for (char c : rawText(m.value, bytes)) {
      if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
        gap = !joined.empty();
        continue;
      }
      if (gap) joined += ' ';
      gap = false;
      joined += c;
    }
    if (text::scalars(joined).size() > 24) joined = text::headScalars(joined, 24) + "\u2026";
    out.push_back(joined.empty() ? m.key : m.key + " " + joined);
  }
  return out;
}

}  // namespace

const std::string& CursorHook::seed() {
  static const std::string s = "{\n  \"version\": 1\n}\n";
  return s;
}

bool CursorHook::isPreTool(const std::string& c) {
  auto ends = [&](const std::string& t) { return c.size() >= t.size() && c.compare(c.size() - t.size(), t.size(), t) == 0; };
  return ends(" --slot pretool") || ends(" --slot=pretool");
}

JSONLiteral CursorHook::entry() const { return JSONLiteral::object({{"command", JSONLiteral::string(paths_.hookCommand())}}); }

JSONLiteral CursorHook::preToolEntry() const {
  return JSONLiteral::object({{"command", JSONLiteral::string(paths_.preToolCommand())},
                              {"matcher", JSONLiteral::string(CursorPaths::preToolMatcher)},
                              {"timeout", JSONLiteral::integer(3)}});
}

std::optional<std::string> CursorHook::unreadableReason(const std::string& bytes) const {
  JSONNode root;
  try {
    root = parse(bytes);
  } catch (const JSONTextError& e) {
    return std::string(e.what());
  }
  std::vector<const JSONNode*> objects;
  if (root.isObject()) {
    objects.push_back(&root);
    if (const JSONMember* h = root.member("hooks"); h && h->value.isObject()) {
      objects.push_back(&h->value);
      for (const auto& ev : h->value.members)
        if (ev.value.isArray())
          for (const auto& el : ev.value.elements)
            if (el.isObject()) objects.push_back(&el);
    }
  }
  return repeatedKeyReason(objects);
}

CursorHooksVersion CursorHook::version(const JSONNode& root, const std::string& bytes) {
  const JSONMember* v = root.isObject() ? root.member("version") : nullptr;
  if (!v) return {};
  const std::string raw = rawText(v->value, bytes);
  if (v->value.kind == JSONNode::Kind::number && raw == "1") return {CursorHooksVersion::Kind::one, raw};
  return {CursorHooksVersion::Kind::other, raw};
}

std::vector<CursorHookSite> CursorHook::sites(const JSONNode& root) const {
  std::vector<CursorHookSite> out;
  const JSONMember* h = root.isObject() ? root.member("hooks") : nullptr;
  if (!h || !h->value.isObject()) return out;
  const std::vector<std::string> currents{paths_.hookCommand(), paths_.preToolCommand()};
  for (const auto& ev : h->value.members) {
    if (!ev.value.isArray()) continue;
    for (std::size_t i = 0; i < ev.value.elements.size(); ++i) {
      const JSONNode& el = ev.value.elements[i];
      const JSONMember* cmd = el.isObject() ? el.member("command") : nullptr;
      if (!cmd || !cmd->value.isString()) continue;
      if (auto tier = HookCommand::tier(cmd->value.text, currents)) out.push_back({ev.key, i, cmd->value.text, *tier});
    }
  }
  return out;
}

bool CursorHook::converged(const std::vector<CursorHookSite>& all, const JSONNode& root, const std::string& bytes) const {
  if (all.size() != 2) return false;
  const CursorHookSite *prompt = nullptr, *pre = nullptr;
  int prompts = 0, pres = 0;
  for (const auto& s : all) {
    if (s.event == kPrompt && s.command == paths_.hookCommand()) prompt = &s, ++prompts;
    if (s.event == kPreTool && s.command == paths_.preToolCommand()) pre = &s, ++pres;
  }
  if (prompts != 1 || pres != 1) return false;
  const JSONNode* a = root.node({K("hooks"), K(kPrompt), JSONStep::index(prompt->index)});
  const JSONNode* b = root.node({K("hooks"), K(kPreTool), JSONStep::index(pre->index)});
  return a && b && a->value(bytes) == entry().value() && b->value(bytes) == preToolEntry().value();
}

BlockFinding CursorHook::find(const std::optional<std::string>& bytes) const {
  if (!bytes) return BlockFinding::fileAbsent();
  if (auto r = unreadableReason(*bytes)) return BlockFinding::unreadable(*r);
  const JSONNode root = parse(*bytes);
  std::vector<std::string> reasons;
  const auto v = version(root, *bytes);
  if (v.kind == CursorHooksVersion::Kind::other)
    reasons.push_back("this file states hooks configuration version " + v.text + ", which this build has not read");
  if (const JSONMember* h = root.isObject() ? root.member("hooks") : nullptr) {
    if (!h->value.isObject()) {
      reasons.push_back("the hooks value in this file is not an object, so no entry can be put in it");
      return BlockFinding::foreign(reasons);
    }
    for (const auto& ev : {kPrompt, kPreTool})
      if (const JSONMember* m = h->value.member(ev); m && !m->value.isArray()) {
        reasons.push_back("the " + ev + " value in this file is not an array, so no entry can be put in it");
        return BlockFinding::foreign(reasons);
      }
  }
  const auto all = sites(root);
  if (all.empty()) return reasons.empty() ? BlockFinding::absent() : BlockFinding::foreign(reasons);
  auto rep = std::find_if(all.begin(), all.end(), [](const auto& s) { return !isPreTool(s.command); });
  if (rep == all.end()) rep = all.begin();
  if (all.size() != 2)
    reasons.push_back("this file holds " + std::to_string(all.size()) + " Quorvan " +
                      (all.size() == 1 ? "entry" : "entries") + " where two are expected");
  bool placed = true;
  for (const auto& s : all) {
    const std::string expected = isPreTool(s.command) ? kPreTool : kPrompt;
    if (s.event != expected) {
      placed = false;
      reasons.push_back("a Quorvan entry here is under the " + s.event + " event rather than " + expected);
    }
  }
  for (auto& r : Drift::reasons(rep->command, isPreTool(rep->command) ? paths_.preToolCommand() : paths_.hookCommand(),
                                paths_.hookBinary))
    reasons.push_back(std::move(r));
  if (all.size() == 2 && placed && !converged(all, root, *bytes))
    reasons.push_back("the entry's shape is not the one this build writes");
  return reasons.empty() ? BlockFinding::connected() : BlockFinding::drifted(std::move(reasons));
}

void CursorHook::put(const JSONLiteral& literal, const std::vector<std::string>& ownKeys, const std::string& event,
                     Created array, Installed& into) const {
  const JSONNode root = parse(into.bytes);
  const auto all = sites(root);
  auto site = std::find_if(all.begin(), all.end(), [&](const auto& s) { return s.event == event; });
  if (site != all.end()) {
    const JSONPath at{K("hooks"), K(event)};
    const JSONNode* arr = root.node(at);
    if (!arr || !arr->isArray()) throw JSONEditError(JSONEditError::Case::notAnArray, at);
    if (site->index >= arr->elements.size())
      throw JSONEditError(JSONEditError::Case::noSuchElement, at, {}, site->index);
    const JSONNode& el = arr->elements[site->index];
    if (el.value(into.bytes) == literal.value()) return;
    for (auto& f : foreignFields(el, into.bytes, ownKeys)) into.replaced.push_back(std::move(f));
    JSONPath elPath = at;
    elPath.push_back(JSONStep::index(site->index));
    into.bytes = JSONEdit::replaceValue(into.bytes, elPath, literal, JSONEdit::spansLines(*arr, into.bytes));
    return;
  }
  const JSONMember* h = root.isObject() ? root.member("hooks") : nullptr;
  if (h) {
    if (!h->value.isObject()) throw JSONEditError(JSONEditError::Case::notAnObject, {K("hooks")});
    if (const JSONMember* ev = h->value.member(event)) {
      if (!ev->value.isArray()) throw JSONEditError(JSONEditError::Case::notAnArray, {K("hooks"), K(event)});
      into.bytes = JSONEdit::appendElement(into.bytes, {K("hooks"), K(event)}, literal);
    } else {
      into.created.insert(array);
      into.bytes = JSONEdit::setMember(into.bytes, {K("hooks")}, event, JSONLiteral::array({literal}));
    }
    return;
  }
  into.created.insert(Created::cursorHooksObject);
  into.created.insert(array);
  into.bytes = JSONEdit::setMember(into.bytes, {}, "hooks", JSONLiteral::object({{event, JSONLiteral::array({literal})}}));
}

CursorHook::Installed CursorHook::installed(const std::string& bytes) const {
  Installed out{bytes, {}, {}};
  JSONNode root = parse(out.bytes);
  if (auto v = version(root, out.bytes); v.kind == CursorHooksVersion::Kind::other) throw CursorHookError(v.text);
  if (converged(sites(root), root, out.bytes)) return out;
  for (;;) {
    const auto all = sites(root);
    auto keptPrompt = std::find_if(all.begin(), all.end(),
                                   [](const auto& s) { return s.event == kPrompt && !isPreTool(s.command); });
    auto keptPre = std::find_if(all.begin(), all.end(),
                                [](const auto& s) { return s.event == kPreTool && isPreTool(s.command); });
    const CursorHookSite* victim = nullptr;
    for (auto it = all.begin(); it != all.end(); ++it)
      if (it != keptPrompt && it != keptPre) {
        victim = &*it;
        break;
      }
    if (!victim) break;
    out.bytes = JSONEdit::removeElement(out.bytes, {K("hooks"), K(victim->event)}, victim->index);
    root = parse(out.bytes);
    if (const JSONNode* n = root.node({K("hooks"), K(victim->event)}); n && n->isEmptyContainer()) {
      out.bytes = JSONEdit::removeMember(out.bytes, {K("hooks")}, victim->event);
      root = parse(out.bytes);
    }
  }
  put(entry(), {"command"}, kPrompt, Created::cursorEventArray, out);
  put(preToolEntry(), {"command", "matcher", "timeout"}, kPreTool, Created::cursorPreToolEventArray, out);
  return out;
}

std::pair<std::string, std::vector<std::string>> CursorHook::removed(const std::string& input,
                                                                     const std::set<Created>& created) const {
  std::string bytes = input;
  std::vector<std::string> events, leftovers;
  for (;;) {
    const auto all = sites(parse(bytes));
    if (all.empty()) break;
    bytes = JSONEdit::removeElement(bytes, {K("hooks"), K(all.front().event)}, all.front().index);
    if (std::find(events.begin(), events.end(), all.front().event) == events.end()) events.push_back(all.front().event);
  }
  bytes = HookGroups::withoutEmptied(
      std::move(bytes), events,
      [&](const std::string& ev) {
        return (ev == kPrompt && created.count(Created::cursorEventArray)) ||
               (ev == kPreTool && created.count(Created::cursorPreToolEventArray));
      },
      created.count(Created::cursorHooksObject) > 0, parse, leftovers);
  return {std::move(bytes), std::move(leftovers)};
}

bool CursorHook::isSeedResidue(const std::string& bytes) {
  try {
    const JSONNode root = parse(bytes);
    if (!root.isObject()) return false;
    for (const auto& m : root.members) {
      if (m.key != "version") return false;
      if (m.value.kind != JSONNode::Kind::number || rawText(m.value, bytes) != "1") return false;
    }
    return true;
  } catch (const JSONTextError&) {
    return false;
  }
}

}  // namespace quorvan::connectors
