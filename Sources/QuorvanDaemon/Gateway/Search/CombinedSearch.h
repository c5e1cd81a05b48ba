// CombinedSearch: the daemon's ranking of memory searches, the read door's `recall`
// ranker. Joins the exact-words keyword lane (used only when the query carries enough
// content words and one indexed unit holds them all), the engine's general recall,
// and the agent chats the query names, which always come first.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "QuorvanEngine/Data/DataReader.h"
#include "QuorvanEngine/Notes/NotesStore.h"
#include "QuorvanEngine/Recall/RankedCard.h"
#include "QuorvanEngine/Recall/Recall.h"
#include "QuorvanFoundations/Instant.h"
#include "QuorvanFoundations/TimeWindow.h"

namespace quorvan::daemon {

class CombinedSearch final {
 public:
  CombinedSearch(std::int64_t minContentWords, engine::Tuning tuning, std::shared_ptr<engine::NotesReader> notes);

  // Throws the reader's and the engines' errors; keeps no state between calls.
  std::vector<engine::RankedCard> rank(const std::string& query, engine::Instant now, engine::DataReader& reader,
                                       const engine::TimeWindow& window) const;

 private:
  std::vector<engine::RankedCard> namedChats(const std::string& query, engine::DataReader& reader,
                                             const engine::TimeWindow& window) const;
  std::int64_t minContentWords_;
  engine::Recall recall_;
  std::shared_ptr<engine::NotesReader> notes_;
};

}  // namespace quorvan::daemon
