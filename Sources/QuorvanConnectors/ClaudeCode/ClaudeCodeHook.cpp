#include "QuorvanConnectors/ClaudeCode/ClaudeCodeHook.h"

#include <algorithm>

#include "QuorvanConnectors/HookGroups.h"

namespace quorvan::connectors {

namespace {

const std::string kPrompt = "UserPromptSubmit";
const std::string kPreTool = "PreToolUse";

JSONPath path(std::initializer_list<JSONStep> steps) { return JSONPath(steps); }
JSONStep K(const std::string& k) { return JSONStep::key(k); }
JSONStep I(std::size_t i) { return JSONStep::index(i); }

bool hookEndsWith(const std::string& s, const std::string& tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

}  // namespace

bool ClaudeCodeHook::isPreToolCommand(const std::string& command) {
  return hookEndsWith(command, " --slot pretool") || hookEndsWith(command, " --slot=pretool");
}

JSONLiteral ClaudeCodeHook::entry(const std::string& command) const {
  return JSONLiteral::object({{"type", JSONLiteral::string("command")},
                              {"command", JSONLiteral::string(command)},
                              {"timeout", JSONLiteral::integer(paths_.hookTimeoutSeconds)}});
}

std::vector<JSONLiteral> ClaudeCodeHook::entries() const {
  std::vector<JSONLiteral> out;
  for (const auto& c : paths_.hookCommands()) out.push_back(entry(c));
  return out;
}

JSONLiteral ClaudeCodeHook::promptGroup() const { return JSONLiteral::object({{"hooks", JSONLiteral::array(entries())}}); }

JSONLiteral ClaudeCodeHook::preToolGroup() const {
  return JSONLiteral::object({{"matcher", JSONLiteral::string(preToolMatcher)},
                              {"hooks", JSONLiteral::array({entry(paths_.preToolCommand())})}});
}

std::vector<ClaudeCodeHook::Site> ClaudeCodeHook::sites(const JSONNode& root) const {
  std::vector<Site> out;
  const auto currents = paths_.allCommands();
  HookGroups::eachCommand(root, [&](const std::string& event, std::size_t g, const JSONNode&, std::size_t e,
                                    const JSONNode&, const std::string& command) {
    if (auto tier = HookCommand::tier(command, currents)) out.push_back(Site{event, g, e, command, *tier});
  });
  return out;
}

bool ClaudeCodeHook::isExactPreTool(const Site& site, const JSONNode& root, const std::string& bytes) const {
  if (site.event != kPreTool || site.command != paths_.preToolCommand()) return false;
  const JSONNode* group = root.node(path({K("hooks"), K(site.event), I(site.group)}));
  if (!group) return false;
  const JSONMember* matcher = group->member("matcher");
  if (!matcher || !matcher->value.isString() || matcher->value.text != preToolMatcher) return false;
  const JSONNode* en = root.node(path({K("hooks"), K(site.event), I(site.group), K("hooks"), I(site.entry)}));
  return en && en->value(bytes) == entry(paths_.preToolCommand()).value();
}

bool ClaudeCodeHook::converged(const std::vector<Site>& all, const JSONNode& root, const std::string& bytes) const {
  if (all.size() != 4) return false;
  std::vector<const Site*> prompt, pre;
  for (const auto& s : all) (s.event == kPrompt ? prompt : pre).push_back(&s);
  if (prompt.size() != 3 || pre.size() != 1 || pre.front()->event != kPreTool) return false;
  const auto commands = paths_.hookCommands();
  const auto expected = entries();
  for (std::size_t i = 0; i < 3; ++i) {
    const Site& s = *prompt[i];
    if (s.group != prompt[0]->group || s.command != commands[i]) return false;
    const JSONNode* en = root.node(path({K("hooks"), K(s.event), I(s.group), K("hooks"), I(s.entry)}));
    if (!en || !(en->value(bytes) == expected[i].value())) return false;
  }
  return isExactPreTool(*pre.front(), root, bytes);
}

namespace {
std::optional<std::string> repeatedOnPath(const JSONNode& root) {
  return repeatedKeyReason(HookGroups::objectsOnPath(root));
}
}  // namespace

std::optional<std::string> ClaudeCodeHook::unreadableReason(const std::string& bytes) const {
  try {
    return repeatedOnPath(JSONText::scan(bytes, JSONDialect::json, JSONText::keeping({"hooks"})));
  } catch (const JSONTextError& e) {
    return std::string(e.what());
  }
}

BlockFinding ClaudeCodeHook::find(const std::optional<std::string>& bytes) const {
  if (!bytes) return BlockFinding::fileAbsent();
  JSONNode root;
  try {
    root = JSONText::scan(*bytes, JSONDialect::json, JSONText::keeping({"hooks"}));
  } catch (const JSONTextError& e) {
    return BlockFinding::unreadable(e.what());
  }
  if (auto reason = repeatedOnPath(root)) return BlockFinding::unreadable(*reason);
  const JSONMember* hooks = root.member("hooks");
  if (hooks && !hooks->value.isObject())
    return BlockFinding::foreign({"the hooks value in this file is not an object, so no entry can be put in it"});
  if (hooks) {
    for (const std::string& name : {kPrompt, kPreTool}) {
      const JSONMember* ev = hooks->value.member(name);
      if (ev && !ev->value.isArray())
        return BlockFinding::foreign({"the " + name + " value in this file is not an array, so no entry can be put in it"});
    }
  }
  const auto all = sites(root);
  if (all.empty()) return BlockFinding::absent();
  std::vector<std::string> reasons;
  if (all.size() != 4)
    reasons.push_back("this file holds " + std::to_string(all.size()) + " Quorvan " +
                      (all.size() == 1 ? "entry" : "entries") + " where four are expected");
  bool misplaced = false;
  for (const auto& s : all) {
    const std::string wanted = isPreToolCommand(s.command) ? kPreTool : kPrompt;
    if (s.event != wanted) {
      misplaced = true;
      reasons.push_back("a Quorvan entry here is under the " + s.event + " event rather than " + wanted);
    }
  }
  const Site* first = &all.front();
  for (const auto& s : all)
    if (!isPreToolCommand(s.command)) {
      first = &s;
      break;
    }
  const std::string expected = isPreToolCommand(first->command) ? paths_.preToolCommand() : paths_.hookCommands()[0];
  for (auto& r : Drift::reasons(first->command, expected, paths_.hookBinary)) reasons.push_back(std::move(r));
  if (all.size() == 4 && !misplaced && !converged(all, root, *bytes))
    reasons.push_back("the entry's shape is not the one this build writes");
  return reasons.empty() ? BlockFinding::connected() : BlockFinding::drifted(std::move(reasons));
}

std::string ClaudeCodeHook::discard(const Site& site, const std::string& bytes) const {
  const JSONPath list = path({K("hooks"), K(site.event), I(site.group), K("hooks")});
  std::string out = JSONEdit::removeElement(bytes, list, site.entry);
  JSONNode root = JSONText::scan(out, JSONDialect::json, JSONText::keeping({"hooks"}));
  if (const JSONNode* n = root.node(list); n && n->isArray() && n->elements.empty()) {
    out = JSONEdit::removeElement(out, path({K("hooks"), K(site.event)}), site.group);
    root = JSONText::scan(out, JSONDialect::json, JSONText::keeping({"hooks"}));
    if (const JSONNode* ev = root.node(path({K("hooks"), K(site.event)})); ev && ev->isArray() && ev->elements.empty())
      out = JSONEdit::removeMember(out, path({K("hooks")}), site.event);
  }
  return out;
}

std::pair<std::string, std::set<Created>> ClaudeCodeHook::installed(const std::string& bytes) const {
  {
    const JSONNode root = JSONText::scan(bytes, JSONDialect::json, JSONText::keeping({"hooks"}));
    if (converged(sites(root), root, bytes)) return {std::string(bytes), std::set<Created>{}};
  }
  std::string current = bytes;
  for (;;) {
    const JSONNode root = JSONText::scan(current, JSONDialect::json, JSONText::keeping({"hooks"}));
    const auto all = sites(root);
    const Site* keeper = nullptr;
    const Site* preKeeper = nullptr;
    for (const auto& s : all) {
      if (!keeper && s.event == kPrompt && !isPreToolCommand(s.command)) keeper = &s;
      if (!preKeeper && isExactPreTool(s, root, current)) preKeeper = &s;
    }
    const Site* victim = nullptr;
    for (const auto& s : all)
      if (&s != keeper && &s != preKeeper) {
        victim = &s;
        break;
      }
    if (!victim) break;
    current = discard(*victim, current);
  }
  std::set<Created> created;
  current = installedSlots(current, created);
  current = installedPreTool(current, created);
  return {std::move(current), std::move(created)};
}

std::string ClaudeCodeHook::installedSlots(const std::string& bytes, std::set<Created>& created) const {
  const JSONNode root = JSONText::scan(bytes, JSONDialect::json, JSONText::keeping({"hooks"}));
  const auto all = sites(root);
  const Site* keeper = nullptr;
  for (const auto& s : all)
    if (s.event == kPrompt) {
      keeper = &s;
      break;
    }
  const auto lits = entries();
  if (keeper) {
    const JSONPath list = path({K("hooks"), K(kPrompt), I(keeper->group), K("hooks")});
    const JSONNode* arr = root.node(list);
    if (!arr || !arr->isArray()) throw JSONEditError(JSONEditError::Case::notAnArray, list);
    std::string out = bytes;
    JSONPath at = list;
    at.push_back(I(keeper->entry));
    const JSONNode* en = root.node(at);
    if (!en || !(en->value(bytes) == lits[0].value()))
      out = JSONEdit::replaceValue(out, at, lits[0], JSONEdit::spansLines(*arr, bytes));
    out = JSONEdit::insertElementAfter(out, list, keeper->entry, lits[1]);
    out = JSONEdit::insertElementAfter(out, list, keeper->entry + 1, lits[2]);
    return out;
  }
  const JSONMember* hooks = root.member("hooks");
  if (!hooks) {
    created.insert({Created::hooksObject, Created::eventArray, Created::hookGroup});
    return JSONEdit::setMember(bytes, {}, "hooks",
                               JSONLiteral::object({{kPrompt, JSONLiteral::array({promptGroup()})}}));
  }
  if (!hooks->value.isObject()) throw JSONEditError(JSONEditError::Case::notAnObject, path({K("hooks")}));
  const JSONMember* ev = hooks->value.member(kPrompt);
  if (!ev) {
    created.insert({Created::eventArray, Created::hookGroup});
    return JSONEdit::setMember(bytes, path({K("hooks")}), kPrompt, JSONLiteral::array({promptGroup()}));
  }
  if (ev->value.isArray()) {
    created.insert(Created::hookGroup);
    return JSONEdit::appendElement(bytes, path({K("hooks"), K(kPrompt)}), promptGroup());
  }
  throw JSONEditError(JSONEditError::Case::notAnArray, path({K("hooks"), K(kPrompt)}));
}

std::string ClaudeCodeHook::installedPreTool(const std::string& bytes, std::set<Created>& created) const {
  const JSONNode root = JSONText::scan(bytes, JSONDialect::json, JSONText::keeping({"hooks"}));
  for (const auto& s : sites(root))
    if (isExactPreTool(s, root, bytes)) return bytes;
  const JSONMember* hooks = root.member("hooks");
  if (!hooks || !hooks->value.isObject()) throw JSONEditError(JSONEditError::Case::notAnObject, path({K("hooks")}));
  const JSONMember* ev = hooks->value.member(kPreTool);
  if (!ev) {
    created.insert({Created::preToolEventArray, Created::preToolGroup});
    return JSONEdit::setMember(bytes, path({K("hooks")}), kPreTool, JSONLiteral::array({preToolGroup()}));
  }
  if (ev->value.isArray()) {
    created.insert(Created::preToolGroup);
    return JSONEdit::appendElement(bytes, path({K("hooks"), K(kPreTool)}), preToolGroup());
  }
  throw JSONEditError(JSONEditError::Case::notAnArray, path({K("hooks"), K(kPreTool)}));
}

std::pair<std::string, std::vector<std::string>> ClaudeCodeHook::removed(const std::string& bytes,
                                                                         const std::set<Created>& created) const {
  std::string current = bytes;
  std::vector<std::pair<std::string, std::size_t>> noted;
  for (;;) {
    const JSONNode root = JSONText::scan(current, JSONDialect::json, JSONText::keeping({"hooks"}));
    const auto all = sites(root);
    if (all.empty()) break;
    const Site& s = all.front();
    current = JSONEdit::removeElement(current, path({K("hooks"), K(s.event), I(s.group), K("hooks")}), s.entry);
    const std::pair<std::string, std::size_t> pair{s.event, s.group};
    if (std::find(noted.begin(), noted.end(), pair) == noted.end()) noted.push_back(pair);
  }
  std::stable_sort(noted.begin(), noted.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
  std::vector<std::string> leftovers;
  for (const auto& [event, group] : noted) {
    const JSONNode root = JSONText::scan(current, JSONDialect::json, JSONText::keeping({"hooks"}));
    const JSONNode* g = root.node(path({K("hooks"), K(event), I(group)}));
    if (!g || !g->isObject()) continue;
    const JSONMember* list = g->member("hooks");
    if (!list || !list->value.isEmptyContainer()) continue;
    const bool ours = (event == kPrompt && created.count(Created::hookGroup)) ||
                      (event == kPreTool && created.count(Created::preToolGroup));
    if (ours)
      current = JSONEdit::removeElement(current, path({K("hooks"), K(event)}), group);
    else
      leftovers.push_back("an empty hook group remains here, which Quorvan did not create");
  }
  std::vector<std::string> events;
  for (const auto& p : noted)
    if (std::find(events.begin(), events.end(), p.first) == events.end()) events.push_back(p.first);
  current = HookGroups::withoutEmptied(
      std::move(current), events,
      [&](const std::string& event) {
        return (event == kPrompt && created.count(Created::eventArray)) ||
               (event == kPreTool && created.count(Created::preToolEventArray));
      },
      created.count(Created::hooksObject) > 0,
      [](const std::string& b) { return JSONText::scan(b, JSONDialect::json, JSONText::keeping({"hooks"})); },
      leftovers);
  return {std::move(current), std::move(leftovers)};
}

}  // namespace quorvan::connectors
