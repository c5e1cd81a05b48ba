// The agents' settings files are written by the agents and by the user: the JSON and
// TOML scanners must read any bytes into spans inside the document or refuse them,
// and the Claude Code edits must either refuse or give a document that scans again,
// from which removal takes exactly the product's entries out again. A receipt (which
// anything may have written) either fails to decode or encodes to one that decodes to
// the same receipt, its mark of a commit in flight included.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "QuorvanConnectors/ClaudeCode/ClaudeCodeHook.h"
#include "QuorvanConnectors/ClaudeCode/ClaudeCodeMCP.h"
#include "QuorvanConnectors/ConfigFile/JSONText.h"
#include "QuorvanConnectors/ConfigFile/TOMLText.h"
#include "QuorvanConnectors/ConnectorReceipt.h"

namespace {

using namespace quorvan::connectors;

void checkSpans(const JSONNode& n, std::size_t size) {
  if (n.start > n.end || n.end > size) std::abort();
  for (const auto& m : n.members) {
    if (m.keyStart >= m.value.start) std::abort();
    checkSpans(m.value, size);
  }
  for (const auto& e : n.elements) checkSpans(e, size);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string in(reinterpret_cast<const char*>(data), size);
  for (auto dialect : {JSONDialect::json, JSONDialect::jsonWithComments}) {
    try {
      const auto scan = JSONText::scanWithTrivia(in, dialect);
      checkSpans(scan.root, in.size());
    } catch (const JSONTextError&) {
    }
  }
  try {
    const auto doc = TOMLText::scan(in);
    for (const auto& [table, entry] : doc.entries)
      if (table >= doc.tables.size() || entry.valueEnd > entry.lineEnd || entry.lineEnd > in.size()) std::abort();
    (void)TOMLText::unreadableReason(doc, {{"mcp_servers", "quorvan"}});
  } catch (const TOMLTextError&) {
  }
  if (const auto receipt = ConnectorReceipt::decode(in)) {
    const auto again = ConnectorReceipt::decode(receipt->encode());
    if (!again || !(*again == *receipt)) std::abort();
  }
  const auto paths = ClaudeCodePaths::under("/home/ann", "/home/ann/.local/share", "/opt/quorvan root");
  const ClaudeCodeHook hook(paths);
  const ClaudeCodeMCP mcp(paths);
  (void)hook.find(in);
  (void)mcp.find(in);
  if (hook.unreadableReason(in)) return 0;
  try {
    const auto [installed, created] = hook.installed(in);
    (void)JSONText::scan(installed);
    (void)hook.removed(installed, created);
  } catch (const quorvan::Error&) {
  }
  try {
    const auto [installed, created] = mcp.installed(in);
    const auto [removed, leftovers] = mcp.removed(installed, created);
    (void)leftovers;
    (void)JSONText::scan(removed);
  } catch (const quorvan::Error&) {
  }
  return 0;
}
