// TimelineSupport: small helpers shared by the store's timeline and meeting
// operations: placeholder lists, the store revision, line-box packing, local days and
// the never-track check. Each runs on a connection the caller already holds inside its
// own transaction. Internal to the store module; stateless and thread-safe.
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "QuorvanEngine/Data/Bytes.h"
#include "QuorvanFoundations/Instant.h"
#include "QuorvanEngine/Refs/TextLine.h"
#include "QuorvanEngineStore/IdChunks.h"
#include "QuorvanSQL/Connection.h"

namespace quorvan::store::timeline {

// The next store revision, taken inside the caller's write: one bump of the single
// `store_rev` row, then its value. A rolled-back write rolls the bump back too.
// With a count, the row moves by that many and the first of the new revisions is
// answered (a batch stamps them in turn).
std::int64_t nextRev(sql::Connection& c, std::int64_t count = 1);

// The packed form of OCR line boxes kept in `moment_box`: four unsigned 16-bit
// little-endian values per line (x, top edge = y - height/2, width, height), each
// clamped to [0, 1] and scaled by 10000.

// The "yyyy-MM-dd" local day of an instant in the process's current time zone.
std::string localDay(engine::Instant at);

// Whether a name is on the never-track list (exact match), inside the caller's
// transaction.
bool forgotten(sql::Connection& c, const std::string& name);

// SQL of the mined-title join used wherever a moment title is shown.
inline constexpr const char* kMinedJoin = "LEFT JOIN mined_title mt ON mt.ref = 'm:' || m.id";

}  // namespace quorvan::store::timeline
