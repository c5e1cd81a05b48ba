// HookGroups: the hook settings layout that Claude Code and Codex share, and the tidy-up
// after the product's entries leave it. The layout: a top-level "hooks" object, one
// member per event, each a list of groups, each group an object whose own "hooks" list
// holds the entries, each an object naming its "command". Pure functions over parsed
// JSON or bytes; safe from any thread.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "QuorvanConnectors/ConfigFile/JSONText.h"

namespace quorvan::connectors::HookGroups {

// The root, the "hooks" object and every group and entry object under it: the objects
// on the product's path, where a repeated key makes the file unreadable to us.
std::vector<const JSONNode*> objectsOnPath(const JSONNode& root);

// Calls `visit(event, groupIndex, group, entryIndex, entry, command)` for every entry
// whose "command" is text, in document order.
template <typename Visit>
void eachCommand(const JSONNode& root, const Visit& visit) {
  const JSONMember* hooks = root.member("hooks");
  if (!hooks || !hooks->value.isObject()) return;
  for (const auto& ev : hooks->value.members) {
    if (!ev.value.isArray()) continue;
    for (std::size_t g = 0; g < ev.value.elements.size(); ++g) {
      const JSONNode& group = ev.value.elements[g];
      const JSONMember* list = group.member("hooks");
      if (!list || !list->value.isArray()) continue;
      for (std::size_t e = 0; e < list->value.elements.size(); ++e) {
        const JSONNode& entry = list->value.elements[e];
        const JSONMember* cmd = entry.member("command");
        if (cmd && cmd->value.isString()) visit(ev.key, g, group, e, entry, cmd->value.text);
      }
    }
  }
}

// After the product's entries left these events' lists: each list now empty goes when
// `listCreated(event)` says the product made it, and otherwise stays with a leftover
// sentence; then the "hooks" object the same way, by `hooksCreated`. `parse` reads the
// bytes as the caller's hook file is read.
std::string withoutEmptied(std::string bytes, const std::vector<std::string>& events,
                           const std::function<bool(const std::string&)>& listCreated, bool hooksCreated,
                           const std::function<JSONNode(const std::string&)>& parse,
                           std::vector<std::string>& leftovers);

}  // namespace quorvan::connectors::HookGroups
