#include "QuorvanConnectors/Cursor/CursorMCP.h"

#include "QuorvanConnectors/HookCommand.h"

namespace quorvan::connectors {

namespace {
JSONStep cursorKey(const std::string& k) { return JSONStep::key(k); }
JSONNode parseCursorJson(const std::string& bytes) { return JSONText::scan(bytes, JSONDialect::json); }
}  // namespace

const std::string& CursorMCP::seed() {
  static const std::string s = "{}\n";
  return s;
}

JSONLiteral CursorMCP::entry() const {
  return JSONLiteral::object({{"type", JSONLiteral::string("stdio")},
                              {"command", JSONLiteral::string(paths_.mcpBinary)},
                              {"args", JSONLiteral::array({})},
                              {"env", JSONLiteral::object({})}});
}

std::optional<std::string> CursorMCP::unreadableReason(const std::string& bytes) const {
  JSONNode root;
  try {
    root = parseCursorJson(bytes);
  } catch (const JSONTextError& e) {
    return std::string(e.what());
  }
  if (!root.isObject()) return std::nullopt;
  std::vector<const JSONNode*> objects{&root};
  if (const JSONMember* s = root.member("mcpServers"); s && s->value.isObject()) {
    objects.push_back(&s->value);
    if (const JSONMember* q = s->value.member("quorvan"); q && q->value.isObject()) objects.push_back(&q->value);
  }
  return repeatedKeyReason(objects);
}

BlockFinding CursorMCP::find(const std::optional<std::string>& bytes) const {
  if (!bytes) return BlockFinding::fileAbsent();
  if (auto r = unreadableReason(*bytes)) return BlockFinding::unreadable(*r);
  const JSONNode root = parseCursorJson(*bytes);
  if (const JSONMember* s = root.isObject() ? root.member("mcpServers") : nullptr; s && !s->value.isObject())
    return BlockFinding::foreign({"the mcpServers value in this file is not an object, so no entry can be put in it"});
  const JSONNode* e = root.node({cursorKey("mcpServers"), cursorKey("quorvan")});
  if (!e) return BlockFinding::absent();
  const JSONMember* cmd = e->isObject() ? e->member("command") : nullptr;
  if (!cmd || !cmd->value.isString()) return BlockFinding::drifted({"the entry's shape is not the one this build writes"});
  auto reasons = Drift::reasons(cmd->value.text, paths_.mcpBinary, paths_.mcpBinary);
  if (cmd->value.text == paths_.mcpBinary && !(e->value(*bytes) == entry().value()))
    reasons.emplace_back("the entry's shape is not the one this build writes");  // in place: see StoreFiles
  return reasons.empty() ? BlockFinding::connected() : BlockFinding::drifted(std::move(reasons));
}

std::pair<std::string, std::set<Created>> CursorMCP::installed(const std::string& bytes) const {
  const JSONNode root = parseCursorJson(bytes);
  if (const JSONMember* s = root.isObject() ? root.member("mcpServers") : nullptr) {
    if (!s->value.isObject()) throw JSONEditError(JSONEditError::Case::notAnObject, {cursorKey("mcpServers")});
    if (const JSONNode* e = root.node({cursorKey("mcpServers"), cursorKey("quorvan")}); e && e->value(bytes) == entry().value())
      return {bytes, {}};
    return {JSONEdit::setMember(bytes, {cursorKey("mcpServers")}, "quorvan", entry()), {}};
  }
  return {JSONEdit::setMember(bytes, {}, "mcpServers", JSONLiteral::object({{"quorvan", entry()}})),
          {Created::cursorMCPServersObject}};
}

std::pair<std::string, std::vector<std::string>> CursorMCP::removed(const std::string& bytes,
                                                                    const std::set<Created>& created) const {
  if (!parseCursorJson(bytes).node({cursorKey("mcpServers"), cursorKey("quorvan")})) return {bytes, {}};
  std::string out = JSONEdit::removeMember(bytes, {cursorKey("mcpServers")}, "quorvan");
  const JSONNode root = parseCursorJson(out);
  const JSONMember* s = root.isObject() ? root.member("mcpServers") : nullptr;
  if (!s || !s->value.isEmptyContainer()) return {out, {}};
  if (created.count(Created::cursorMCPServersObject)) return {JSONEdit::removeMember(out, {}, "mcpServers"), {}};
  return {out, {"an empty mcpServers object remains here, which Quorvan did not create"}};
}

}  // namespace quorvan::connectors
