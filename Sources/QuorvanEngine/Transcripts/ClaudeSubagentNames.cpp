#include "QuorvanEngine/Transcripts/ClaudeSubagentNames.h"

#include <vector>

#include "QuorvanEngine/Refs/AgentSession.h"
#include "QuorvanEngine/Trace.h"
#include "QuorvanEngine/Transcripts/TranscriptIdentity.h"
#include "QuorvanEngine/Transcripts/internal/TranscriptJson.h"

namespace quorvan::engine {

using namespace transcripts;

std::optional<ClaudeSubagentMeta> ClaudeSubagentMeta::parse(std::string_view bytes) {
  auto o = parseObject(bytes);
  if (!o) return std::nullopt;
  ClaudeSubagentMeta meta;
  if (const std::string* d = stringMember(*o, "description")) {
    std::string t = trimmed(*d);
    if (!t.empty()) meta.description = std::move(t);
  }
  if (const std::string* p = stringMember(*o, "parentAgentId"); p && !p->empty()) meta.parentSession = "agent-" + *p;
  return meta;
}

bool transcriptNameAllowed(const std::string& tool, const std::string& name, const Gate& gate) {
  const Surface surface{.bundleID = TranscriptIdentity::pseudoBundle(tool), .title = name};
  if (gate.identity().identityTreatment(surface) != Treatment::full) return false;
  return !gate.content().blocks(name);
}

namespace ClaudeSubagentNames {

std::optional<std::int64_t> renameOnce(DataStore& store, const Gate& gate, const MetaLookup& metas) {
  try {
    if (store.setting(std::string(doneKey)) == "true") return std::nullopt;
  } catch (const std::exception&) {
    // An unreadable marker does not stop the repair.
  }
  try {
    struct Chat {
      Entity entity;
      std::string session;
    };
    std::vector<Chat> candidates;
    for (auto& e : store.entitiesByKind(EntityKind::artifact)) {
      if (e.subKind != "session" || e.id.rfind("artifact:claude/agent-", 0) != 0) continue;
      auto a = AgentSession::parseArtifact(e.id);
      if (!a) continue;
      candidates.push_back({e, a->session});
    }
    std::vector<std::string> refs;
    for (const auto& c : candidates) refs.push_back("session:claude:" + c.session);
    auto facts = store.sessionFacts(refs);
    std::vector<const Chat*> untitled;
    std::set<std::string> sessions;
    for (const auto& c : candidates) {
      auto f = facts.find("session:claude:" + c.session);
      if (f == facts.end() || f->second.title) continue;
      untitled.push_back(&c);
      sessions.insert(c.session);
    }
    auto found = metas(sessions);
    std::vector<Entity> renamed;
    for (const Chat* c : untitled) {
      auto m = found.find(c->session);
      if (m == found.end() || !m->second.description) continue;
      const std::string& name = *m->second.description;
      if (!transcriptNameAllowed("claude", name, gate)) continue;
      store.fillSessionTitle("claude", c->session, name);
      Entity e = c->entity;
      e.kind = EntityKind::artifact;
      e.name = name;
      renamed.push_back(std::move(e));
    }
    store.upsertEntities(renamed, {});
    store.putSetting(std::string(doneKey), "true");
    const auto n = static_cast<std::int64_t>(renamed.size());
    Trace::log("transcript", [&] {
      return "renamed " + std::to_string(n) + " of " + std::to_string(untitled.size()) +
             " untitled Claude subagent chats from their saved names (once)";
    });
    return n;
  } catch (const std::exception& e) {
    Trace::log("transcript",
               [&] { return std::string("Claude subagent rename did not finish, it runs again next boot: ") + e.what(); });
    return std::nullopt;
  }
}

}  // namespace ClaudeSubagentNames
}  // namespace quorvan::engine
