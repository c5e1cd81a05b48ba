// StatsReads: two plain-text reports of the read door: what the memory holds (moments
// per day, distilled counts, size on disk) and how the recall cards served to agents
// were used (from the recall-serve ledger, with the prompt count of the session desk).
// Store and ledger errors are thrown to the door. Stateless; safe from any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>

#include "QuorvanEngine/Data/DataReader.h"
#include "QuorvanEngine/Notes/NotesStore.h"
#include "QuorvanEngine/Recall/RecallServeStore.h"
#include "QuorvanWire/ContractReplies.h"

namespace quorvan::daemon::StatsReads {

// Below this many prompts the recall report says it is too early to judge.
inline constexpr std::int64_t recallJudgeFloor = 50;

// With `notes`, the saved memories are counted too (a store of memories alone is not
// "Nothing stored yet.").
wire::GatewayResponse storageStats(engine::DataReader& reader, engine::NotesReader* notes = nullptr);

// The prompts of sessions born at or after an instant (absent: from the start); nothing
// when they cannot be counted.
using PromptsTotal = std::function<std::optional<std::int64_t>(std::optional<engine::Instant>)>;

// `unimplemented` "recall_stats" without a ledger; `promptsTotal` empty when the door
// has no session desk.
wire::GatewayResponse recallStats(engine::RecallServeStore* ledger, const PromptsTotal& promptsTotal,
                                  std::optional<std::int64_t> days, engine::Instant now);

std::string recallReport(const engine::RecallTotals& totals, const engine::RecallNowTotals& meetings,
                         const std::map<std::string, engine::RecallFoundByTotals>& foundBy,
                         std::optional<std::int64_t> prompts, std::optional<std::int64_t> days);

// Part of whole in whole percent, halves away from zero; nothing for a whole of 0 or less.
std::optional<std::int64_t> percent(std::int64_t part, std::int64_t whole);

}  // namespace quorvan::daemon::StatsReads
