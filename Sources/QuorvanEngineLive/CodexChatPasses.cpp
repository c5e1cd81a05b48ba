#include "QuorvanEngineLive/CodexChatPasses.h"

#include <exception>
#include <map>

#include "QuorvanEngine/Privacy/Surface.h"
#include "QuorvanEngine/Refs/AgentSession.h"
#include "QuorvanEngine/Refs/Entity.h"
#include "QuorvanEngine/Trace.h"
#include "QuorvanEngine/Transcripts/TranscriptIdentity.h"
#include "QuorvanEngine/Transcripts/TranscriptPosition.h"

namespace quorvan::live {

namespace {
void trace(const std::string& line) {
  engine::Trace::log("transcript", [&] { return line; });
}
bool markedDone(engine::DataStore& store, const char* key) {
  try {
    return store.setting(key) == std::optional<std::string>("true");
  } catch (...) {
    return false;  // a failing read counts as not set
  }
}
}  // namespace

bool CodexChatRename::allowed(const std::string& name, const engine::Gate& gate) {
  engine::Surface surface;
  surface.bundleID = engine::TranscriptIdentity::pseudoBundle("codex");
  surface.title = name;
  surface.incognito = false;
  auto kept = gate.decide(surface, [&] { return name; });
  return kept && kept->route == decltype(kept->route)::full;
}

std::optional<std::int64_t> CodexChatRename::runOnce(engine::DataStore& store, const engine::Gate& gate,
                                                     const engine::TranscriptPassGuard& guard,
                                                     const std::function<std::map<std::string, std::string>()>& names,
                                                     const SavedName& savedName) {
  if (!guard.mayRead("codex")) return std::nullopt;
  if (markedDone(store, settingKey)) return std::nullopt;
  auto index = names();
  const std::string prefix = "artifact:codex/";
  try {
    std::vector<engine::Entity> candidates;
    for (auto& e : store.entitiesByKind(engine::EntityKind::artifact)) {
      if (e.subKind == std::optional<std::string>(std::string(engine::AgentSession::sessionSubKind)) &&
          e.id.rfind(prefix, 0) == 0) {
        candidates.push_back(std::move(e));
      }
    }
    std::vector<std::string> refs;
    for (const auto& c : candidates) refs.push_back("session:codex:" + c.id.substr(prefix.size()));
    auto facts = store.sessionFacts(refs);
    std::vector<engine::Entity> renamed;
    for (const auto& c : candidates) {
      std::string session = c.id.substr(prefix.size());
      auto it = facts.find("session:codex:" + session);
      if (it == facts.end() || (it->second.title && !it->second.title->empty())) continue;
      std::optional<std::string> name;
      if (auto n = index.find(session); n != index.end()) {
        name = n->second;
      } else if (c.locator) {
        name = savedName(*c.locator);
      }
      if (!name || !allowed(*name, gate)) continue;
      store.fillSessionTitle("codex", session, *name);
      engine::Entity e = c;
      e.name = *name;
      renamed.push_back(std::move(e));
    }
    store.upsertEntities(renamed, {});
    store.putSetting(settingKey, "true");
    trace("renamed " + std::to_string(renamed.size()) + " of " + std::to_string(candidates.size()) +
          " old Codex chats from their saved names (once)");
    return static_cast<std::int64_t>(renamed.size());
  } catch (const std::exception& e) {
    trace(std::string("Codex chat rename did not finish, it runs again next start: ") + e.what());
    return std::nullopt;
  }
}

std::optional<std::int64_t> CodexChatReread::runOnce(
    engine::DataStore& store, engine::DataReader& reader, engine::TranscriptTailer& tailer,
    const std::function<std::vector<engine::TranscriptFileRef>()>& allFiles, const engine::TranscriptPassGuard& guard) {
  if (!guard.mayRead("codex")) return std::nullopt;
  if (markedDone(store, settingKey)) return std::nullopt;
  const std::string bundle = engine::TranscriptIdentity::pseudoBundle("codex");
  std::int64_t count = 0;
  try {
    // Only files the store has seen are mended, and only from where the store's
    // reading of them stopped: a file it never saw holds history from before the
    // store or the user's agreement, which the tailer's own enrolment rules keep out.
    std::map<std::string, engine::TranscriptPosition> seen;
    for (auto& p : store.transcriptPositions())
      if (!p.key.starts_with(engine::TranscriptPosition::sqlitePrefix)) seen.emplace(p.key, std::move(p));
    for (const auto& file : allFiles()) {
      const auto position = seen.find(file.path);
      if (position == seen.end()) continue;
      bool hasWords = false;
      for (const auto& sm : reader.sessionMoments(file.sessionID, 500, 1)) {
        auto m = store.moment(sm.id);
        if (m && m->bundleID == bundle) {
          hasWords = true;
          break;
        }
      }
      if (!hasWords && tailer.reread(file, position->second)) ++count;
    }
  } catch (const std::exception& e) {
    trace(std::string("codex re-read: the store could not be read, nothing marked done: ") + e.what());
    return count;
  }
  try {
    store.putSetting(settingKey, "true");
  } catch (...) {
    // Not marked: the pass runs again at the next start.
  }
  trace("codex re-read: " + std::to_string(count) + " Codex chat(s) with no words handed back to the tailer (once)");
  return count;
}

}  // namespace quorvan::live
