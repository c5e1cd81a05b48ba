#include "QuorvanConnectors/ClaudeCode/ClaudeCodeMCP.h"

#include "QuorvanConnectors/HookCommand.h"

namespace quorvan::connectors {

namespace {
const JSONPath kServers{JSONStep::key("mcpServers")};
const std::string kShape = "the entry's shape is not the one this build writes";
}  // namespace

JSONLiteral ClaudeCodeMCP::entry() const {
  return JSONLiteral::object({{"type", JSONLiteral::string("stdio")},
                              {"command", JSONLiteral::string(paths_.mcpCommand())},
                              {"args", JSONLiteral::array({})},
                              {"env", JSONLiteral::object({})}});
}

namespace {
std::optional<std::string> claudeRepeatedOnPath(const JSONNode& root) {
  std::vector<const JSONNode*> objects{&root};
  if (const JSONMember* servers = root.member("mcpServers"); servers && servers->value.isObject()) {
    objects.push_back(&servers->value);
    if (const JSONMember* ours = servers->value.member(ClaudeCodeMCP::serverName); ours && ours->value.isObject())
      objects.push_back(&ours->value);
  }
  return repeatedKeyReason(objects);
}

// Only mcpServers is built in full; the rest of a file of several MB is checked and skimmed.
JSONScan claudeServersScan(std::string_view bytes) {
  return JSONText::scanWithTrivia(bytes, JSONDialect::json, JSONText::keeping({"mcpServers"}));
}
}  // namespace

std::optional<std::string> ClaudeCodeMCP::unreadableReason(const std::string& bytes) const {
  try {
    return claudeRepeatedOnPath(claudeServersScan(bytes).root);
  } catch (const JSONTextError& e) {
    return std::string(e.what());
  }
}

BlockFinding ClaudeCodeMCP::find(const std::optional<std::string>& bytes, std::optional<JSONScan>* scanned) const {
  if (!bytes) return BlockFinding::fileAbsent();
  std::optional<JSONScan> own;
  std::optional<JSONScan>& scan = scanned ? *scanned : own;
  try {
    scan = claudeServersScan(*bytes);
  } catch (const JSONTextError& e) {
    scan.reset();
    return BlockFinding::unreadable(e.what());
  }
  const JSONNode& root = scan->root;
  if (auto reason = claudeRepeatedOnPath(root)) return BlockFinding::unreadable(*reason);
  const JSONMember* servers = root.member("mcpServers");
  if (servers && !servers->value.isObject())
    return BlockFinding::foreign({"the mcpServers value in this file is not an object, so no entry can be put in it"});
  const JSONNode* ours = root.node({JSONStep::key("mcpServers"), JSONStep::key(serverName)});
  if (!ours) return BlockFinding::absent();
  const JSONMember* command = ours->member("command");
  if (!command || !command->value.isString()) return BlockFinding::drifted({kShape});
  auto reasons = Drift::reasons(command->value.text, paths_.mcpCommand(), paths_.mcpBinary);
  if (command->value.text == paths_.mcpCommand() && !(ours->value(*bytes) == entry().value()))
    reasons.push_back(kShape);
  return reasons.empty() ? BlockFinding::connected() : BlockFinding::drifted(std::move(reasons));
}

std::pair<std::string, std::set<Created>> ClaudeCodeMCP::installed(const std::string& bytes,
                                                                    const JSONScan* scanned) const {
  std::optional<JSONScan> own;
  if (!scanned) scanned = &own.emplace(claudeServersScan(bytes));
  const JSONNode& root = scanned->root;
  const JSONMember* servers = root.member("mcpServers");
  std::pair<std::string, std::set<Created>> out;
  if (servers) {
    if (!servers->value.isObject()) throw JSONEditError(JSONEditError::Case::notAnObject, kServers);
    if (const JSONMember* ours = servers->value.member(serverName); ours && ours->value.value(bytes) == entry().value()) {
      out.first = bytes;
      return out;
    }
    out.first = JSONEdit::setMember(bytes, *scanned, kServers, serverName, entry());
    return out;
  }
  out.first = JSONEdit::setMember(bytes, *scanned, {}, "mcpServers", JSONLiteral::object({{serverName, entry()}}));
  out.second.insert(Created::mcpServersObject);
  return out;
}

std::pair<std::string, std::vector<std::string>> ClaudeCodeMCP::removed(const std::string& bytes,
                                                                        const std::set<Created>& created) const {
  const JSONNode root = JSONText::scan(bytes, JSONDialect::json, JSONText::keeping({"mcpServers"}));
  if (!root.node({JSONStep::key("mcpServers"), JSONStep::key(serverName)}))
    return {std::string(bytes), std::vector<std::string>{}};
  std::string out = JSONEdit::removeMember(bytes, kServers, serverName);
  std::vector<std::string> leftovers;
  const JSONNode after = JSONText::scan(out, JSONDialect::json, JSONText::keeping({"mcpServers"}));
  if (const JSONMember* servers = after.member("mcpServers"); servers && servers->value.isEmptyContainer()) {
    if (created.count(Created::mcpServersObject))
      out = JSONEdit::removeMember(out, {}, "mcpServers");
    else
      leftovers.push_back("an empty mcpServers object remains here, which Quorvan did not create");
  }
  return {std::move(out), std::move(leftovers)};
}

}  // namespace quorvan::connectors
