#include "QuorvanDaemon/Gateway/Search/CombinedSearch.h"

#include <set>

#include "QuorvanEngine/Recall/KeywordEngine.h"
#include "QuorvanEngine/Refs/AgentSession.h"

namespace quorvan::daemon {

CombinedSearch::CombinedSearch(std::int64_t minContentWords, engine::Tuning tuning,
                               std::shared_ptr<engine::NotesReader> notes)
    : minContentWords_(minContentWords), recall_(std::move(tuning)), notes_(std::move(notes)) {}

std::vector<engine::RankedCard> CombinedSearch::rank(const std::string& query, engine::Instant now,
                                                     engine::DataReader& reader,
                                                     const engine::TimeWindow& window) const {
  auto engine = engine::KeywordEngine(notes_.get(), 1.0, 2.0, 3.0, 0.0, 7, 2, 20, 100);
  engine.coverageStopIDF = 2.0;
  std::vector<engine::RankedCard> cards;
  if (engine.contentWordCount(query, reader) >= minContentWords_ && engine.coversWholeQuery(query, reader)) {
    cards = engine.rankedCards(query, reader, window, false, false);
  } else {
    cards = recall_.recall(query, now, reader, notes_.get(), std::nullopt, std::nullopt, window);
  }
  auto chats = namedChats(query, reader, window);
  if (chats.empty()) return cards;
  std::set<std::string> chatIDs;
  for (const auto& c : chats) chatIDs.insert(c.id);
  std::vector<engine::RankedCard> out = chats;
  for (auto& c : cards) {
    if (!chatIDs.count(c.id)) out.push_back(std::move(c));
  }
  if (out.size() >= 8) out.resize(7);
  return out;
}

std::vector<engine::RankedCard> CombinedSearch::namedChats(const std::string& query, engine::DataReader& reader,
                                                           const engine::TimeWindow& window) const {
  auto terms = engine::Match::name(query).terms;
  if (terms.empty()) return {};
  auto hits = reader.resolveSessions(engine::Match::everyWord(terms), 7);
  std::vector<engine::RankedCard> out;
  for (const auto& hit : hits) {
    if (!window.isUnbounded()) {
      auto chat = engine::AgentSession::parseArtifact(hit.id);
      if (!chat) continue;
      auto latest = reader.sessionMoments(chat->session, 1, 1);
      if (latest.empty()) continue;
      auto at = latest.front().at;
      if (window.from && at < *window.from) continue;
      if (window.to && at > *window.to) continue;
    }
    out.push_back(engine::RankedCard{hit.id, engine::CandidateKind::entity, 1.0,
                                     {std::string(engine::KeywordEngine::engineLabel)}, std::nullopt});
  }
  return out;
}

}  // namespace quorvan::daemon
