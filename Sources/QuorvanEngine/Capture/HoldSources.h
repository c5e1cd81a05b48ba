// HoldSources: every hold that stops capture, and what each means to the lanes that
// read what the agents write while it lasts. This table is the one place that decides
// it:
//   - "not now": a hold the user chose. Their Pause or Stop, or the terms no longer
//     agreed (the receipt taken away, however briefly). What the agents write meanwhile
//     is passed over: its read position moves on, nothing of it is stored, and health
//     counts the lines (PausedAgentLines). Rolling it back would store, once the hold
//     ends, exactly what the user chose to keep out.
//   - "later": a hold the user did not choose. The screen locked or the computer
//     asleep, the rules of what never to record unreadable for now, and the waits met
//     before the lanes run at all (a data disk not mounted yet, a locked keyring, a
//     migration to run, a full store whose writes are refused). What is written
//     meanwhile is read again once it passes, and judged then, so nothing is lost.
// tagged() wraps a signal with its source; the lanes ask keepsOut() and defers() of
// the union of the tagged signals. Plain functions and an immutable wrapper: safe from
// any thread.
#pragma once

#include <array>
#include <memory>
#include <string_view>

#include "QuorvanEngine/Capture/HaltSignal.h"

namespace quorvan::engine {

enum class HoldSource {
  pause,          // the user's Pause (for a while or until resumed) and Stop, from the menu or an agent
  terms,          // the terms receipt gone (Cancel install, or removed by hand)
  screenLock,     // the screen locked, the computer asleep
  rules,          // the rules of what never to record cannot be read
  diskWait,       // the data folder's disk not mounted yet, or read-only
  keyringLocked,  // the login keyring holding the store key is locked
  migration,      // the store waits for a migration to this version's format
  storeFull,      // the disk is full: the store refuses writes
};

enum class HoldMeaning { notNow, later };

struct HoldSources {
  struct Row {
    HoldSource source;
    std::string_view name;
    HoldMeaning meaning;
  };
  static constexpr std::array<Row, 8> table = {{
      {HoldSource::pause, "the user's pause or stop", HoldMeaning::notNow},
      {HoldSource::terms, "the terms not agreed", HoldMeaning::notNow},
      {HoldSource::screenLock, "the screen locked or asleep", HoldMeaning::later},
      {HoldSource::rules, "the rules unreadable", HoldMeaning::later},
      {HoldSource::diskWait, "a data disk awaited", HoldMeaning::later},
      {HoldSource::keyringLocked, "the login keyring locked", HoldMeaning::later},
      {HoldSource::migration, "a migration awaited", HoldMeaning::later},
      {HoldSource::storeFull, "the store full", HoldMeaning::later},
  }};

  static constexpr HoldMeaning meaning(HoldSource source) {
    for (const auto& row : table)
      if (row.source == source) return row.meaning;
    return HoldMeaning::later;
  }
  static constexpr std::string_view name(HoldSource source) {
    for (const auto& row : table)
      if (row.source == source) return row.name;
    return "a hold";
  }
  // `signal` held for `source`: halted() as the signal says; keepsOut() or defers()
  // while halted, as the source's meaning says. A null signal never holds.
  static std::shared_ptr<const HaltSignal> tagged(HoldSource source, std::shared_ptr<const HaltSignal> signal);
};

}  // namespace quorvan::engine
