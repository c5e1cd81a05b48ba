// OpenCodePlugin: the JavaScript plugin the product writes into OpenCode's plugins
// folder as quorvan.js. On every prompt it runs quorvan-hook --harness opencode (the
// path written as a JSON string literal, so any path stays one string) and adds the
// answer to the chat; before each of the product's MCP tool calls it stamps the calling
// chat and subagent into the call's arguments. Whatever goes wrong, it adds nothing.
// `ownership` tells this build's file from another build's and from someone else's.
// Pure; safe from any thread.
#pragma once

#include <optional>
#include <string>

namespace quorvan::connectors {

enum class PluginOwnership { current, otherBuild };

namespace OpenCodePlugin {
// The whole file for this hook executable.
std::string source(const std::string& hookBinary);
// current: exactly source(hookBinary); otherBuild: UTF-8 text starting with the
// generated header's first line; absent: someone else's file.
std::optional<PluginOwnership> ownership(const std::string& bytes, const std::string& hookBinary);
std::string firstLine();
}  // namespace OpenCodePlugin

}  // namespace quorvan::connectors
