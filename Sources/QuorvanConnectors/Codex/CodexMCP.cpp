#include "QuorvanConnectors/Codex/CodexMCP.h"

#include "QuorvanConnectors/HookCommand.h"

namespace quorvan::connectors {

namespace {

bool codexEndsWith(const std::string& s, const std::string& tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

const TOMLEntry* firstCommand(const std::vector<TOMLEntry>& lines) {
  for (const auto& e : lines)
    if (e.key == TOMLKey{"command"}) return &e;
  return nullptr;
}

}  // namespace

const TOMLKey& CodexMCP::tableName() {
  static const TOMLKey name{"mcp_servers", "quorvan"};
  return name;
}

bool CodexMCP::matchesOurShape(const std::vector<TOMLEntry>& lines) const {
  if (lines.size() != 2) return false;
  bool command = false, args = false;
  for (const auto& e : lines) {
    if (e.key == TOMLKey{"command"}) command = e.text && *e.text == paths_.mcpBinary;
    if (e.key == TOMLKey{"args"}) {
      std::string squeezed;
      for (char c : e.raw)
        if (c != ' ' && c != '\t' && c != '\n' && c != '\r') squeezed += c;
      args = squeezed == "[]";
    }
  }
  return command && args;
}

CodexMCP::Ownership CodexMCP::ownership(const std::vector<TOMLEntry>& lines, bool createdByUs) const {
  if (createdByUs || lines.empty() || matchesOurShape(lines)) return Ownership::ours;
  const TOMLEntry* c = firstCommand(lines);
  if (!c || !c->text) return Ownership::handWritten;
  const std::string& cmd = *c->text;
  if (cmd == paths_.mcpBinary) return Ownership::ours;
  for (const char* dir : {"/plumewick/quorvan/dist-dev/", "/plumewick/quorvan/dist-prod/", "/plumewick/quorvan/.build/"})
    if (cmd.find(dir) != std::string::npos && codexEndsWith(cmd, "/quorvan-mcp")) return Ownership::ours;
  return BundleCommand::names(cmd, "quorvan-mcp") ? Ownership::ours : Ownership::handWritten;
}

std::vector<TOMLTable> CodexMCP::subTables(const TOMLDocument& doc) {
  std::vector<TOMLTable> out;
  for (const auto& t : doc.tables)
    if (t.name.size() > 2 && t.name[0] == "mcp_servers" && t.name[1] == "quorvan") out.push_back(t);
  return out;
}

int CodexMCP::interiorComments(const std::string& bytes, const TOMLTable& t) {
  int count = 0;
  std::size_t at = t.bodyStart;
  while (at < t.bodyEnd) {
    std::size_t end = bytes.find('\n', at);
    if (end == std::string::npos || end > t.bodyEnd) end = t.bodyEnd;
    std::size_t p = at;
    while (p < end && (bytes[p] == ' ' || bytes[p] == '\t')) ++p;
    if (p < end && bytes[p] == '#') ++count;
    at = end + 1;
  }
  return count;
}

BlockFinding CodexMCP::find(const TOMLDocument* doc, bool createdByUs) const {
  if (!doc) return BlockFinding::fileAbsent();
  const auto subs = subTables(*doc);
  const TOMLTable* t = doc->table(tableName());
  if (!t) {
    if (subs.empty()) return BlockFinding::absent();
    return BlockFinding::drifted(
        {"the table [" + TOMLText::joined(subs.front().name) + "] is here with no Quorvan MCP table above it"});
  }
  std::vector<std::string> reasons;
  for (const auto& s : subs)
    reasons.push_back("the table [" + TOMLText::joined(s.name) +
                      "] hangs under the Quorvan MCP entry here, and this build did not write it");
  const auto lines = doc->entriesOf(*t);
  const TOMLEntry* c = firstCommand(lines);
  if (!c || !c->text) {
    reasons.push_back("the entry's shape is not the one this build writes");
  } else if (ownership(lines, createdByUs) == Ownership::handWritten) {
    reasons.push_back("the Quorvan MCP entry here was written by hand and is not the one this build writes");
  } else {
    for (auto& r : Drift::reasons(*c->text, paths_.mcpBinary, paths_.mcpBinary)) reasons.push_back(std::move(r));
    if (*c->text == paths_.mcpBinary && !matchesOurShape(lines))
      reasons.push_back("the entry's shape is not the one this build writes");
  }
  return reasons.empty() ? BlockFinding::connected() : BlockFinding::drifted(std::move(reasons));
}

std::optional<std::string> CodexMCP::refusalReason(const TOMLDocument& doc, bool createdByUs) const {
  const auto subs = subTables(doc);
  if (!subs.empty())
    return "the table [" + TOMLText::joined(subs.front().name) +
           "] hangs under the Quorvan MCP entry, and writing this file would leave it holding an entry with no command";
  if (const TOMLTable* t = doc.table(tableName()); t && ownership(doc.entriesOf(*t), createdByUs) == Ownership::handWritten)
    return std::string("the [mcp_servers.quorvan] entry here was written by hand and is not one this build wrote");
  return std::nullopt;
}

CodexMCP::Installed CodexMCP::installed(const std::string& bytes, const TOMLDocument& doc) const {
  Installed out;
  const TOMLTable* t = doc.table(tableName());
  if (t && matchesOurShape(doc.entriesOf(*t))) {
    out.bytes = bytes;
    return out;
  }
  if (t) out.commentsReplaced = interiorComments(bytes, *t);
  auto r = TOMLEdit::setTable(bytes, tableName(), {{"command", TOMLText::quote(paths_.mcpBinary)}, {"args", "[]"}});
  out.bytes = std::move(r.bytes);
  if (r.created) out.created = {Created::codexMCPTable};
  out.appendedTrailingNewline = r.appendedTrailingNewline;
  return out;
}

}  // namespace quorvan::connectors
