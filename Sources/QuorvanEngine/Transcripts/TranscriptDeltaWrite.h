// TranscriptDeltaWrite: the writing of one delta's batches, shared by the JSON-lines
// and the SQLite lanes. Each batch is stored with the position reading resumes from
// once it is in: the delta's start with the count of its batches stored so far, and
// after the last batch the delta's end. So a halt, a crash or a kill between two
// batches never loses a line nor stores one twice: the delta is read again from its
// start and only the batches not yet stored are written.
//
// run() is called where the writer may touch the store (the capture queue); it holds
// no state of its own. Safe from any thread for distinct writers.
#pragma once

#include <cstddef>
#include <functional>
#include <string>

#include "QuorvanEngine/Capture/HaltSignal.h"
#include "QuorvanEngine/Transcripts/TranscriptPosition.h"

namespace quorvan::engine {

struct TranscriptDeltaWrite {
  std::string key;      // the position's key (file path or SQLite session key)
  std::string startAt;  // where the delta's first line or row is read from
  std::string endAt;    // where reading resumes once the whole delta is stored
  std::string who;      // "<tool>:<session>", for trace lines

  // The position stored with batch `i` (0-based) of `count`.
  TranscriptPosition after(std::size_t i, std::size_t count) const;

  // Writes batches [skip, count) in order through `writeOne(i, position)`, checking the
  // halt before each: a hold that defers stops it; one the user chose does not, for
  // the delta was read before it began (what is read while it lasts is passed over by
  // the loop). Answers how many batches are stored: `count` when the delta is
  // done, less when a halt stopped it or a batch was not stored (its error is traced,
  // and the delta is read again from there). With nothing left to write, the delta's end is
  // stored through `settle` so that the delta is never read again.
  std::size_t run(std::size_t skip, std::size_t count, const HaltSignal* halt,
                  const std::function<void(std::size_t, const TranscriptPosition&)>& writeOne,
                  const std::function<void(const TranscriptPosition&)>& settle) const;
};

}  // namespace quorvan::engine
