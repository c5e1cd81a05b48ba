// PresenceMath: turns the presence samples of one span (one per stored moment) into
// per-app presence: attended, unattended and active seconds with the merged intervals
// behind them. Both stores answer their day-presence read with compute(); the hours
// cube, the day stretches and the app switches build on its types.
//
// Attended time is a focused moment's attended dwell from its instant on; a background
// sighting stands for the minute before it; an AI agent's work in a focused window
// follows the attended part of the same moment. Call apps count by their meeting
// anchors (callSpan), and AI coding agents working while nobody watches are credited
// as unattended time of the agent's app (aiAlone). Seconds from two instants are
// rounded halves away from zero; nothing counts past the span's end.
//
// Pure: opens no store, reads no clock, keeps no state. The one shared read is the
// meeting-platform registry (for the call-app table), taken under its lock. Safe from
// any thread.
#pragma once

#include <map>
#include <set>
#include <string>
#include <vector>

#include "QuorvanEngine/Data/DayAccountingRecords.h"
#include "QuorvanEngine/Data/PresencePolicy.h"

namespace quorvan::engine {

struct PresenceMath {
  using Intervals = std::vector<PresenceInterval>;

  // Rows ordered by attended + unattended, descending, then by app.
  static std::vector<AppPresence> compute(const std::vector<PresenceSample>& samples, PresenceSpan span);

  static Intervals attended(const std::vector<PresenceSample>& samples, PresenceSpan span);
  static Intervals unattended(const std::vector<PresenceSample>& samples, PresenceSpan span);
  static Intervals focusedAI(const std::vector<PresenceSample>& samples, PresenceSpan span);
  // The merged cover of the intervals, of kind unattended whatever their kinds.
  static Intervals unionOf(const Intervals& intervals, PresenceSpan span);
  // `a` without `b`, piece by piece in a's order; neither re-sorted nor merged.
  static Intervals subtract(const Intervals& a, const Intervals& minus);
  // Pairwise overlaps with the given kind, stably sorted by start, not merged.
  static Intervals intersect(const Intervals& a, const Intervals& b, PresenceKind kind);

  // A call app's attended intervals from its anchors and the moments tagged with its
  // meeting.
  static Intervals callSpan(const std::vector<PresenceSample>& samples, const std::vector<PresenceSample>& tagged,
                            PresenceSpan span, const PresencePolicy::CallAppTable& table);

  // The last pass of compute: AI agents' work while nobody watched.
  static std::vector<AppPresence> aiAlone(const std::vector<PresenceSample>& transcript,
                                          const std::vector<PresenceSample>& screen, std::vector<AppPresence> rows,
                                          const std::map<std::string, Intervals>& background,
                                          const std::map<std::string, std::map<std::string, Intervals>>& backgroundBySession,
                                          const std::map<std::string, Intervals>& focusedAI, PresenceSpan span);

  // The agent tools whose transcripts count for AI-alone time.
  static const std::set<std::string>& screenStampedTools();
};

}  // namespace quorvan::engine
