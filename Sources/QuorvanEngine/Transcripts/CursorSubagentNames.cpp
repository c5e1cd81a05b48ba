#include "QuorvanEngine/Transcripts/CursorSubagentNames.h"

#include "QuorvanEngine/Trace.h"
#include "QuorvanEngine/Transcripts/ClaudeSubagentNames.h"

namespace quorvan::engine {

void CursorSubagentNames::apply(const std::map<std::string, std::string>& names, DataStore& store) {
  std::erase_if(settled_, [&](const std::string& s) { return !names.count(s); });
  for (const auto& entry : names) {  // ascending by session id
    const std::string& session = entry.first;
    const std::string& name = entry.second;
    if (settled_.count(session)) continue;
    if (!transcriptNameAllowed("cursor", name, gate_)) {
      settled_.insert(session);
      continue;
    }
    try {
      const std::string ref = "session:cursor:" + session;
      auto facts = store.sessionFacts({ref});
      auto f = facts.find(ref);
      if (f == facts.end()) continue;
      if (f->second.title != name) {
        store.renameSessionTitle("cursor", session, name);
        Trace::log("transcript", [&] { return "renamed cursor:" + session + " from its Task launch (m:1652)"; });
      }
      auto entity = store.entity("artifact:cursor/" + session);
      if (!entity) continue;
      if (entity->name != name) {
        Entity renamed = *entity;
        renamed.name = name;
        store.upsertEntity(renamed);
      }
      settled_.insert(session);
    } catch (const std::exception& e) {
      Trace::log("transcript", [&] {
        return "cursor helper rename failed for " + session + ", retried next poll: " + std::string(e.what());
      });
    }
  }
}

}  // namespace quorvan::engine
