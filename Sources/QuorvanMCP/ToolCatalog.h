// The fixed list of tools the MCP server offers. Pure data, built once on first use.
// The descriptions are the only documentation an agent sees, so their wording is part
// of the interface.
#pragma once

#include <string>
#include <vector>

#include "QuorvanFoundations/Json.h"

namespace quorvan::mcp {

struct ToolParam {
  std::string name;
  bool required = false;
  // A required string that may be blank once format characters and white space go.
  bool blankOK = false;
  Json schema;
};

struct ToolSpec {
  std::string name;
  std::string verb;  // the gateway verb the tool sends; not shown to agents
  std::string description;
  std::vector<ToolParam> params;

  // The tool's entry in the tools/list answer.
  Json toolJSON() const;
};

namespace ToolCatalog {
// The listed tools, in the order tools/list shows them.
const std::vector<ToolSpec>& all();
// The entries of title_trace: none, so it is answered but never listed.
const std::vector<ToolSpec>& titleTraceTools();
const ToolSpec* find(std::string_view name);
}  // namespace ToolCatalog

}  // namespace quorvan::mcp
