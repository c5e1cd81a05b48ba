// Internal helpers shared by the in-memory store's source files: the meeting roll-up
// fold, the name roster, the line-box packing, card kinds and the transcript prefix.
// Not part of the store's interface; pure functions, safe from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "QuorvanEngine/Data/Bytes.h"
#include "QuorvanEngine/Data/DayAccountingRecords.h"
#include "QuorvanEngine/Data/StoreRecords.h"
#include "QuorvanEngine/Distil/Meeting/MeetingRollup.h"
#include "QuorvanEngine/Refs/TextLine.h"
#include "QuorvanEngine/Transcribe/NameSighting.h"

namespace quorvan::engine::inmem {

// Whether a roll-up passes the meeting floor (300 s, two voices).
bool passesMeetingFloor(const MeetingRollup::Rollup& r);

// One entry per distinct name, ascending by name.
std::vector<RosterEntry> roster(const std::vector<NameSighting>& sightings);

// 8 bytes per line, little-endian u16 fields (left, top, width, height) x10000.

// "session" for an artifact of sub-kind "session", else the kind itself.
std::string displayKind(const std::string& kind, const std::optional<std::string>& subKind);

// The bundle-id prefix of agent-transcript moments.
const std::string& transcriptBundlePrefix();

// A caller's row limit as a count: a negative limit asks for none.
inline std::size_t capOf(std::int64_t limit) { return limit < 0 ? 0 : static_cast<std::size_t>(limit); }


}  // namespace quorvan::engine::inmem
