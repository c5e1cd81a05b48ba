// JSON of the card-like reply records: memory cards and their bodies, primer
// answers, transcripts and screen images, shortcut injections, rules walks and
// session offers. Every member not marked optional is required on reading.
#include "QuorvanFoundations/UtteranceWitness.h"
#include "QuorvanFoundations/Json.h"
#include "QuorvanWire/ContractReplies.h"

namespace quorvan::wire {

using json::put;

// ---- memory cards --------------------------------------------------------------------

SessionLink SessionLink::to(std::string_view tool, std::string_view session, std::optional<std::string> entityName) {
  if (entityName) return {"artifact:" + std::string(tool) + "/" + std::string(session), std::move(entityName)};
  return {"session:" + std::string(tool) + ":" + std::string(session), std::nullopt};
}

// ---- primer answers ------------------------------------------------------------------

// ---- transcripts and screen images ------------------------------------------------------

TranscriptLineRow TranscriptLineRow::witnessed(std::int64_t rowid, std::string speaker, double at, std::string text) {
  std::string witness = engine::UtteranceWitness::of(text);
  return {rowid, std::move(speaker), at, std::move(text), std::move(witness)};
}

// ---- shortcut injections ------------------------------------------------------------------

void toJson(Json& out, const ShortcutInjection& v) { out = json::encodeUnion(v.value); }
void fromJson(const JsonIn& in, ShortcutInjection& v) { v.value = json::decodeUnion<ShortcutInjection::Value>(in); }

// ---- rules walk and session offers ----------------------------------------------------------

RulesWalk RulesWalk::capped(std::string path, std::vector<Level> levels) {
  RulesWalk walk;
  walk.path = std::move(path);
  std::size_t kept = 0;
  for (auto& level : levels) {
    std::size_t room = ceiling - kept;
    if (level.rules.size() > room) {
      walk.overflow += static_cast<std::int64_t>(level.rules.size() - room);
      level.rules.resize(room);
    }
    kept += level.rules.size();
    if (!level.rules.empty()) walk.levels.push_back(std::move(level));
  }
  return walk;
}

}  // namespace quorvan::wire
