#include "QuorvanConnectors/OpenCode/OpenCodeMCP.h"

#include <algorithm>

#include "QuorvanConnectors/HookCommand.h"

namespace quorvan::connectors {

namespace {

constexpr JSONDialect kDialect = JSONDialect::jsonWithComments;
JSONStep K(const std::string& k) { return JSONStep::key(k); }
const JSONPath kOpenCodeEntry{JSONStep::key("mcp"), JSONStep::key("quorvan")};

JSONScan scan(const std::string& bytes) { return JSONText::scanWithTrivia(bytes, kDialect); }

bool openCodeEndsWith(const std::string& s, const std::string& tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

}  // namespace

const std::string& OpenCodeMCP::seed() {
  static const std::string s = "{}\n";
  return s;
}

const std::vector<std::string>& OpenCodeMCP::ourKeys() {
  static const std::vector<std::string> k{"type", "command", "enabled"};
  return k;
}

JSONLiteral OpenCodeMCP::entry() const {
  return JSONLiteral::object({{"type", JSONLiteral::string("local")},
                              {"command", JSONLiteral::array({JSONLiteral::string(paths_.mcpCommand())})},
                              {"enabled", JSONLiteral::boolean(true)}});
}

std::optional<std::string> OpenCodeMCP::unreadableReason(const std::string& bytes) const {
  JSONNode root;
  try {
    root = scan(bytes).root;
  } catch (const JSONTextError& e) {
    return std::string(e.what());
  }
  if (!root.isObject()) return std::nullopt;
  std::vector<const JSONNode*> objects{&root};
  if (const JSONMember* m = root.member("mcp"); m && m->value.isObject()) {
    objects.push_back(&m->value);
    if (const JSONMember* q = m->value.member("quorvan"); q && q->value.isObject()) objects.push_back(&q->value);
  }
  return repeatedKeyReason(objects);
}

std::optional<std::string> OpenCodeMCP::statedCommand(const JSONNode& e) {
  const JSONMember* c = e.isObject() ? e.member("command") : nullptr;
  if (!c || !c->value.isArray() || c->value.elements.empty()) return std::nullopt;
  const JSONNode& first = c->value.elements.front();
  if (!first.isString() || first.text.empty()) return std::nullopt;
  return first.text;
}

bool OpenCodeMCP::isSwitchedOff(const JSONNode& e) {
  const JSONMember* m = e.isObject() ? e.member("enabled") : nullptr;
  return m && m->value.kind == JSONNode::Kind::boolean && !m->value.flag;
}

bool OpenCodeMCP::shapeMatches(const JSONNode& e) const {
  if (!e.isObject()) return false;
  const JSONMember* type = e.member("type");
  const JSONMember* cmd = e.member("command");
  const JSONMember* enabled = e.member("enabled");
  return type && type->value.isString() && type->value.text == "local" && cmd && cmd->value.isArray() &&
         cmd->value.elements.size() == 1 && cmd->value.elements[0].isString() &&
         cmd->value.elements[0].text == paths_.mcpCommand() && enabled &&
         enabled->value.kind == JSONNode::Kind::boolean;
}

std::optional<std::string> OpenCodeMCP::extras(const JSONNode& e, const std::string&) {
  if (!e.isObject()) return std::nullopt;
  std::vector<std::string> foreign;
  for (const auto& m : e.members)
    if (std::find(ourKeys().begin(), ourKeys().end(), m.key) == ourKeys().end() &&
        std::find(foreign.begin(), foreign.end(), m.key) == foreign.end())
      foreign.push_back(m.key);
  if (!foreign.empty()) {
    std::sort(foreign.begin(), foreign.end());
    std::string list;
    for (const auto& k : foreign) list += (list.empty() ? "" : ", ") + k;
    return std::string("carries ") + (foreign.size() == 1 ? "a key" : "keys") + " this build does not write: " + list;
  }
  if (const JSONMember* t = e.member("type"); t && (!t->value.isString() || t->value.text != "local"))
    return std::string("states a type this build does not write");
  if (const JSONMember* en = e.member("enabled"); en && en->value.kind != JSONNode::Kind::boolean)
    return std::string("states an enabled that is neither true nor false");
  if (const JSONMember* c = e.member("command"); c && c->value.isArray() && c->value.elements.size() >= 2)
    return std::string("carries arguments this build does not write");
  return std::nullopt;
}

OpenCodeMCP::Ownership OpenCodeMCP::ownership(const JSONNode& e, const std::string& bytes, bool createdByUs) const {
  if (createdByUs || e.isEmptyContainer()) return {};
  const auto cmd = statedCommand(e);
  if (!cmd) return {Ownership::Kind::handWritten, {}};
  bool named = *cmd == paths_.mcpCommand() || BundleCommand::names(*cmd, "quorvan-mcp");
  for (const char* dir : {"/plumewick/quorvan/dist-dev/", "/plumewick/quorvan/dist-prod/", "/plumewick/quorvan/.build/"})
    named = named || (cmd->find(dir) != std::string::npos && openCodeEndsWith(*cmd, "/quorvan-mcp"));
  if (!named) return {Ownership::Kind::handWritten, {}};
  if (auto phrase = extras(e, bytes)) return {Ownership::Kind::unfamiliar, *phrase};
  return {};
}

BlockFinding OpenCodeMCP::find(const std::optional<std::string>& bytes, bool createdByUs) const {
  if (!bytes) return BlockFinding::fileAbsent();
  if (auto r = unreadableReason(*bytes)) return BlockFinding::unreadable(*r);
  const JSONNode root = scan(*bytes).root;
  if (const JSONMember* m = root.isObject() ? root.member("mcp") : nullptr; m && !m->value.isObject())
    return BlockFinding::foreign({"the mcp value in this file is not an object, so no entry can be put in it"});
  const JSONNode* e = root.node(kOpenCodeEntry);
  if (!e) return BlockFinding::absent();
  const auto own = ownership(*e, *bytes, createdByUs);
  if (own.kind == Ownership::Kind::handWritten)
    return BlockFinding::drifted({"the Quorvan MCP entry here was written by hand and is not the one this build writes"});
  if (own.kind == Ownership::Kind::unfamiliar) return BlockFinding::drifted({"the entry " + own.phrase});
  const auto cmd = statedCommand(*e);
  if (!cmd) return BlockFinding::drifted({"the entry's shape is not the one this build writes"});
  auto reasons = Drift::reasons(*cmd, paths_.mcpCommand(), paths_.mcpBinary);
  if (*cmd == paths_.mcpCommand() && !shapeMatches(*e)) reasons.push_back("the entry's shape is not the one this build writes");
  if (isSwitchedOff(*e)) reasons.push_back("the Quorvan MCP entry here is switched off, so OpenCode does not start it");
  return reasons.empty() ? BlockFinding::connected() : BlockFinding::drifted(std::move(reasons));
}

std::optional<std::string> OpenCodeMCP::refusalReason(const std::string& bytes, bool createdByUs) const {
  try {
    const JSONNode root = scan(bytes).root;
    const JSONNode* e = root.node(kOpenCodeEntry);
    if (!e) return std::nullopt;
    const auto own = ownership(*e, bytes, createdByUs);
    if (own.kind == Ownership::Kind::handWritten)
      return std::string("the mcp.quorvan entry here was written by hand and is not one this build wrote");
    if (own.kind == Ownership::Kind::unfamiliar) return "the mcp.quorvan entry here " + own.phrase;
  } catch (const JSONTextError&) {
  }
  return std::nullopt;
}

bool OpenCodeMCP::isAdoptableShell(const std::string& bytes) {
  try {
    const JSONNode root = scan(bytes).root;
    const JSONNode* e = root.node(kOpenCodeEntry);
    return e && e->isEmptyContainer();
  } catch (const JSONTextError&) {
    return false;
  }
}

OpenCodeMCP::Installed OpenCodeMCP::installed(const std::string& input) const {
  Installed out{input, {}, 0};
  JSONScan s = scan(out.bytes);
  const JSONMember* mcp = s.root.isObject() ? s.root.member("mcp") : nullptr;
  if (!mcp) {
    out.bytes = JSONEdit::setMember(out.bytes, {}, "mcp", JSONLiteral::object({{"quorvan", entry()}}), kDialect);
    out.created = {Created::openCodeMCPObject};
    return out;
  }
  if (!mcp->value.isObject()) throw JSONEditError(JSONEditError::Case::notAnObject, {K("mcp")});
  if (!mcp->value.member("quorvan")) {
    out.bytes = JSONEdit::setMember(out.bytes, {K("mcp")}, "quorvan", entry(), kDialect);
    return out;
  }
  const auto commentsIn = [](const JSONScan& sc) {
    const JSONNode* e = sc.root.node(kOpenCodeEntry);
    return e ? JSONComments::count(sc.comments, ByteRange{e->start, e->end}) : std::size_t(0);
  };
  const std::size_t before = commentsIn(s);
  const std::pair<std::string, JSONLiteral> wanted[] = {
      {"type", JSONLiteral::string("local")},
      {"command", JSONLiteral::array({JSONLiteral::string(paths_.mcpCommand())})}};
  for (const auto& [key, value] : wanted) {
    s = scan(out.bytes);
    const JSONNode* e = s.root.node(kOpenCodeEntry);
    const JSONMember* m = e && e->isObject() ? e->member(key) : nullptr;
    if (m && m->value.value(out.bytes) == value.value()) continue;
    out.bytes = JSONEdit::setMember(out.bytes, kOpenCodeEntry, key, value, kDialect);
  }
  s = scan(out.bytes);
  if (const JSONNode* e = s.root.node(kOpenCodeEntry); !(e && e->isObject() && e->member("enabled"))) {
    out.bytes = JSONEdit::setMember(out.bytes, kOpenCodeEntry, "enabled", JSONLiteral::boolean(true), kDialect);
    s = scan(out.bytes);
  }
  const std::size_t after = commentsIn(s);
  out.commentsReplaced = before > after ? before - after : 0;
  return out;
}

std::pair<std::string, std::vector<std::string>> OpenCodeMCP::removed(const std::string& input,
                                                                      const std::set<Created>& created,
                                                                      const std::set<Adopted>& adopted) const {
  std::string bytes = input;
  if (!scan(bytes).root.node(kOpenCodeEntry)) return {bytes, {}};
  if (adopted.count(Adopted::openCodeMCPEntryShell) && !created.count(Created::openCodeMCPEntry)) {
    for (const char* key : {"enabled", "command", "type"}) {
      const JSONNode root = scan(bytes).root;
      const JSONNode* e = root.node(kOpenCodeEntry);
      if (e && e->isObject() && e->member(key)) bytes = JSONEdit::removeMember(bytes, kOpenCodeEntry, key, kDialect);
    }
    return {bytes, {"an empty quorvan entry remains here, which Quorvan did not create"}};
  }
  bytes = JSONEdit::removeMember(bytes, {K("mcp")}, "quorvan", kDialect);
  const JSONNode root = scan(bytes).root;
  const JSONMember* mcp = root.isObject() ? root.member("mcp") : nullptr;
  if (!mcp || !mcp->value.isEmptyContainer()) return {bytes, {}};
  if (created.count(Created::openCodeMCPObject)) return {JSONEdit::removeMember(bytes, {}, "mcp", kDialect), {}};
  return {bytes, {"an empty mcp object remains here, which Quorvan did not create"}};
}

}  // namespace quorvan::connectors
