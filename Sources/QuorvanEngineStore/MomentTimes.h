// The times a stored moment can carry that name a calendar day: from 1970 to the last
// day of the year 9999, the range SQLite's date functions read. A stamp outside it (an
// old build's milliseconds, a garbled 1e13) is a bad row, not a broken store: the reads
// that group moments by day leave it out, and the standing floor counts it.
#pragma once

namespace quorvan::store::MomentTimes {

inline constexpr double earliest = 0.0;
inline constexpr double latest = 253402214400.0;  // 9999-12-31T00:00:00Z, a day short so no zone pushes it past
// The SQL condition on a moment's `at` for a time a day can be read from.
inline constexpr const char* readable = "at >= 0 AND at < 253402214400";

}  // namespace quorvan::store::MomentTimes
