#include "QuorvanConnectors/Codex/CodexHook.h"

#include <algorithm>
#include <charconv>

#include "QuorvanConnectors/HookGroups.h"

namespace quorvan::connectors {

namespace {

const std::string kCodexPrompt = "UserPromptSubmit";
JSONStep hookKey(const std::string& k) { return JSONStep::key(k); }
JSONStep hookIndex(std::size_t i) { return JSONStep::index(i); }

std::optional<std::int64_t> wholeNumber(std::string_view t) {
  if (!t.empty() && t.front() == '+') t.remove_prefix(1);
  if (t.empty() || (t.front() == '-' && t.size() == 1)) return std::nullopt;
  std::int64_t v = 0;
  auto [ptr, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
  if (ec != std::errc() || ptr != t.data() + t.size()) return std::nullopt;
  return v;
}

std::optional<std::int64_t> numberMember(const JSONNode& entry, const std::string& bytes, const char* key,
                                         std::optional<std::int64_t> missing) {
  const JSONMember* m = entry.member(key);
  if (!m) return missing;
  if (m->value.kind != JSONNode::Kind::number) return std::nullopt;
  return wholeNumber(std::string_view(bytes).substr(m->value.start, m->value.end - m->value.start));
}

JSONNode parse(const std::string& bytes) { return JSONText::scan(bytes, JSONDialect::json); }

}  // namespace

std::optional<CodexHookIdentity> CodexHookSite::identity() const {
  if (!timeout) return std::nullopt;
  return CodexHookIdentity{command, statusMessage, *timeout, matcher, isAsync, additionalContextLimit};
}

std::optional<std::int64_t> CodexHook::timeout(const JSONNode& entry, const std::string& bytes) {
  return numberMember(entry, bytes, "timeout", 600);
}
std::optional<std::int64_t> CodexHook::limit(const JSONNode& entry, const std::string& bytes) {
  return numberMember(entry, bytes, "additionalContextLimit", std::nullopt);
}

CodexHookIdentity CodexHook::identity() const {
  return {paths_.hookCommand(), std::string(CodexPaths::hookStatusMessage), paths_.hookTimeoutSeconds,
          std::nullopt, false, CodexPaths::hookAdditionalContextLimitTokens};
}

JSONLiteral CodexHook::entry() const {
  return JSONLiteral::object({{"type", JSONLiteral::string("command")},
                              {"command", JSONLiteral::string(paths_.hookCommand())},
                              {"statusMessage", JSONLiteral::string(CodexPaths::hookStatusMessage)},
                              {"timeout", JSONLiteral::integer(paths_.hookTimeoutSeconds)},
                              {"additionalContextLimit", JSONLiteral::integer(CodexPaths::hookAdditionalContextLimitTokens)}});
}

JSONLiteral CodexHook::group() const { return JSONLiteral::object({{"hooks", JSONLiteral::array({entry()})}}); }

std::vector<CodexHookSite> CodexHook::sites(const JSONNode& root, const std::string& bytes) const {
  std::vector<CodexHookSite> out;
  const std::vector<std::string> currents{paths_.hookCommand()};
  HookGroups::eachCommand(root, [&](const std::string& event, std::size_t g, const JSONNode& grp, std::size_t e,
                                    const JSONNode& en, const std::string& command) {
    const auto tier = HookCommand::tier(command, currents);
    if (!tier) return;
    CodexHookSite s;
    s.event = event;
    s.group = g;
    s.entry = e;
    s.command = command;
    if (const JSONMember* m = en.member("statusMessage"); m && m->value.isString()) s.statusMessage = m->value.text;
    s.timeout = timeout(en, bytes);
    if (const JSONMember* m = grp.member("matcher"); m && m->value.isString()) s.matcher = m->value.text;
    if (const JSONMember* m = en.member("async"); m && m->value.kind == JSONNode::Kind::boolean)
      s.isAsync = m->value.flag;
    s.additionalContextLimit = limit(en, bytes);
    s.tier = *tier;
    out.push_back(std::move(s));
  });
  return out;
}

std::vector<CodexHookSite> CodexHook::sitesOf(const std::optional<std::string>& bytes) const {
  if (!bytes || unreadableReason(*bytes)) return {};
  try {
    return sites(parse(*bytes), *bytes);
  } catch (const JSONTextError&) {
    return {};
  }
}

std::optional<std::string> CodexHook::unreadableReason(const std::string& bytes) const {
  JSONNode root;
  try {
    root = parse(bytes);
  } catch (const JSONTextError& e) {
    return std::string(e.what());
  }
  return repeatedKeyReason(HookGroups::objectsOnPath(root));
}

BlockFinding CodexHook::find(const std::optional<std::string>& bytes) const {
  if (!bytes) return BlockFinding::fileAbsent();
  if (auto r = unreadableReason(*bytes)) return BlockFinding::unreadable(*r);
  const JSONNode root = parse(*bytes);
  if (const JSONMember* hooks = root.isObject() ? root.member("hooks") : nullptr) {
    if (!hooks->value.isObject())
      return BlockFinding::foreign({"the hooks value in this file is not an object, so no entry can be put in it"});
    if (const JSONMember* ev = hooks->value.member(kCodexPrompt); ev && !ev->value.isArray())
      return BlockFinding::foreign(
          {"the UserPromptSubmit value in this file is not an array, so no entry can be put in it"});
  }
  const auto all = sites(root, *bytes);
  if (all.empty()) return BlockFinding::absent();
  std::vector<std::string> reasons;
  if (all.size() > 1) reasons.push_back("this file holds " + std::to_string(all.size()) + " Quorvan entries where one is expected");
  for (const auto& s : all)
    if (s.event != kCodexPrompt)
      reasons.push_back("a Quorvan entry here is under the " + s.event + " event, which Codex does not read as UserPromptSubmit");
  const auto& first = all.front();
  for (auto& r : Drift::reasons(first.command, paths_.hookCommand(), paths_.hookBinary)) reasons.push_back(std::move(r));
  if (first.tier == HookOwnership::current && first.event == kCodexPrompt && all.size() == 1) {
    if (!first.timeout)
      reasons.push_back("the timeout on the Quorvan entry here is not a whole number, so the identity Codex hashes cannot be computed");
    const JSONNode* en = root.node({hookKey("hooks"), hookKey(first.event), hookIndex(first.group), hookKey("hooks"), hookIndex(first.entry)});
    if (!en || !(en->value(*bytes) == entry().value())) reasons.push_back("the entry's shape is not the one this build writes");
  }
  return reasons.empty() ? BlockFinding::connected() : BlockFinding::drifted(std::move(reasons));
}

std::string CodexHook::discard(const CodexHookSite& v, const std::string& bytesIn) const {
  std::string bytes = JSONEdit::removeElement(bytesIn, {hookKey("hooks"), hookKey(v.event), hookIndex(v.group), hookKey("hooks")}, v.entry);
  JSONNode root = parse(bytes);
  if (const JSONNode* n = root.node({hookKey("hooks"), hookKey(v.event), hookIndex(v.group), hookKey("hooks")}); n && n->isEmptyContainer()) {
    bytes = JSONEdit::removeElement(bytes, {hookKey("hooks"), hookKey(v.event)}, v.group);
    root = parse(bytes);
  }
  if (const JSONNode* n = root.node({hookKey("hooks"), hookKey(v.event)}); n && n->isEmptyContainer())
    bytes = JSONEdit::removeMember(bytes, {hookKey("hooks")}, v.event);
  return bytes;
}

CodexHook::Installed CodexHook::installed(const std::string& input) const {
  std::string bytes = input;
  JSONNode root = parse(bytes);
  for (;;) {
    const auto all = sites(root, bytes);
    if (all.empty()) break;
    auto keeper = std::find_if(all.begin(), all.end(), [](const auto& s) { return s.event == kCodexPrompt; });
    const CodexHookSite* victim = nullptr;
    if (keeper != all.end()) {
      for (const auto& s : all)
        if (!(s == *keeper)) {
          victim = &s;
          break;
        }
      if (!victim) break;
    } else {
      victim = &all.front();
    }
    bytes = discard(*victim, bytes);
    root = parse(bytes);
  }
  Installed out;
  const auto all = sites(root, bytes);
  if (!all.empty()) {
    const auto& s = all.front();
    const JSONPath arrayPath{hookKey("hooks"), hookKey(s.event), hookIndex(s.group), hookKey("hooks")};
    const JSONNode* arr = root.node(arrayPath);
    if (!arr || !arr->isArray()) throw JSONEditError(JSONEditError::Case::notAnArray, arrayPath);
    const JSONNode& el = arr->elements.at(s.entry);
    if (!(el.value(bytes) == entry().value())) {
      JSONPath at = arrayPath;
      at.push_back(hookIndex(s.entry));
      bytes = JSONEdit::replaceValue(bytes, at, entry(), JSONEdit::spansLines(*arr, bytes));
    }
  } else {
    const JSONMember* hooks = root.isObject() ? root.member("hooks") : nullptr;
    if (hooks) {
      if (!hooks->value.isObject()) throw JSONEditError(JSONEditError::Case::notAnObject, {hookKey("hooks")});
      if (const JSONMember* ev = hooks->value.member(kCodexPrompt)) {
        if (!ev->value.isArray()) throw JSONEditError(JSONEditError::Case::notAnArray, {hookKey("hooks"), hookKey(kCodexPrompt)});
        bytes = JSONEdit::appendElement(bytes, {hookKey("hooks"), hookKey(kCodexPrompt)}, group());
        out.created = {Created::codexHookGroup};
      } else {
        bytes = JSONEdit::setMember(bytes, {hookKey("hooks")}, kCodexPrompt, JSONLiteral::array({group()}));
        out.created = {Created::codexEventArray, Created::codexHookGroup};
      }
    } else {
      bytes = JSONEdit::setMember(bytes, {}, "hooks",
                                  JSONLiteral::object({{kCodexPrompt, JSONLiteral::array({group()})}}));
      out.created = {Created::codexHooksObject, Created::codexEventArray, Created::codexHookGroup};
    }
    root = parse(bytes);
  }
  const auto final = sites(parse(bytes), bytes);
  if (final.empty()) throw JSONEditError(JSONEditError::Case::noSuchMember, {hookKey("hooks"), hookKey(kCodexPrompt)}, "command");
  out.site = final.front();
  out.bytes = std::move(bytes);
  return out;
}

std::pair<std::string, std::vector<std::string>> CodexHook::removed(const std::string& input,
                                                                    const std::set<Created>& created) const {
  std::string bytes = input;
  std::vector<std::pair<std::string, std::size_t>> noted;
  for (;;) {
    const auto all = sites(parse(bytes), bytes);
    if (all.empty()) break;
    const auto& s = all.front();
    bytes = JSONEdit::removeElement(bytes, {hookKey("hooks"), hookKey(s.event), hookIndex(s.group), hookKey("hooks")}, s.entry);
    const std::pair<std::string, std::size_t> pair{s.event, s.group};
    if (std::find(noted.begin(), noted.end(), pair) == noted.end()) noted.push_back(pair);
  }
  std::stable_sort(noted.begin(), noted.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
  std::vector<std::string> leftovers;
  for (const auto& [event, g] : noted) {
    const JSONNode root = parse(bytes);
    const JSONNode* grp = root.node({hookKey("hooks"), hookKey(event), hookIndex(g)});
    if (!grp || !grp->isObject()) continue;
    const JSONMember* list = grp->member("hooks");
    if (!list || !list->value.isEmptyContainer()) continue;
    if (created.count(Created::codexHookGroup))
      bytes = JSONEdit::removeElement(bytes, {hookKey("hooks"), hookKey(event)}, g);
    else
      leftovers.push_back("an empty hook group remains here, which Quorvan did not create");
  }
  std::vector<std::string> events;
  for (const auto& p : noted)
    if (std::find(events.begin(), events.end(), p.first) == events.end()) events.push_back(p.first);
  bytes = HookGroups::withoutEmptied(
      std::move(bytes), events,
      [&](const std::string& event) { return created.count(Created::codexEventArray) && event == kCodexPrompt; },
      created.count(Created::codexHooksObject) > 0, parse, leftovers);
  return {std::move(bytes), std::move(leftovers)};
}

}  // namespace quorvan::connectors
