#include "QuorvanConnectors/HookGroups.h"

#include "QuorvanConnectors/ConfigFile/JSONEdit.h"

namespace quorvan::connectors::HookGroups {

std::vector<const JSONNode*> objectsOnPath(const JSONNode& root) {
  std::vector<const JSONNode*> objects;
  if (!root.isObject()) return objects;
  objects.push_back(&root);
  const JSONMember* hooks = root.member("hooks");
  if (!hooks || !hooks->value.isObject()) return objects;
  objects.push_back(&hooks->value);
  for (const auto& ev : hooks->value.members) {
    if (!ev.value.isArray()) continue;
    for (const auto& group : ev.value.elements) {
      if (!group.isObject()) continue;
      objects.push_back(&group);
      const JSONMember* list = group.member("hooks");
      if (!list || !list->value.isArray()) continue;
      for (const auto& en : list->value.elements)
        if (en.isObject()) objects.push_back(&en);
    }
  }
  return objects;
}

std::string withoutEmptied(std::string bytes, const std::vector<std::string>& events,
                           const std::function<bool(const std::string&)>& listCreated, bool hooksCreated,
                           const std::function<JSONNode(const std::string&)>& parse,
                           std::vector<std::string>& leftovers) {
  for (const auto& event : events) {
    const JSONNode root = parse(bytes);
    const JSONNode* n = root.node({JSONStep::key("hooks"), JSONStep::key(event)});
    if (!n || !n->isEmptyContainer()) continue;
    if (listCreated(event))
      bytes = JSONEdit::removeMember(bytes, {JSONStep::key("hooks")}, event);
    else
      leftovers.push_back("an empty " + event + " list remains here, which Quorvan did not create");
  }
  const JSONNode root = parse(bytes);
  if (const JSONMember* h = root.member("hooks"); h && h->value.isEmptyContainer()) {
    if (hooksCreated)
      bytes = JSONEdit::removeMember(bytes, {}, "hooks");
    else
      leftovers.push_back("an empty hooks object remains here, which Quorvan did not create");
  }
  return bytes;
}

}  // namespace quorvan::connectors::HookGroups
