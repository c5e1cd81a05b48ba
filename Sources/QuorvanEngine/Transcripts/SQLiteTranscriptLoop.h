// SQLiteTranscriptLoop: the beat of the SQLite lane, twin of the JSON-lines loop. Each
// tick polls the backend, drops each session's messages older than its enrolment,
// cuts batches and hands their writing to `apply`; the writing hands the backend's
// commit of the session (or its rollback when capture halted part-way) to `commit`.
// Every batch is stored with the watermark it completes (see TranscriptDeltaWrite);
// the backend resumes from the stored watermarks when the daemon starts, so rows are
// neither lost nor stored twice across a halt, a crash or a kill. Each row is judged
// by when it was written against the timeline of the holds the user chose (HeldLines):
// the rows inside one are passed over (counted by PausedAgentLines, never stored, the
// watermark moved past them), the others stored however late they are read; a hold
// for later is not polled through.
//
// tick(), the backend and `commit` closures run on one serial queue; `apply` closures
// run where the writer may touch the moment store. tick() never waits for them.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "QuorvanEngine/Capture/HaltSignal.h"
#include "QuorvanEngine/Capture/HoldTimeline.h"
#include "QuorvanEngine/Capture/TranscriptWriter.h"
#include "QuorvanEngine/Transcripts/SQLiteTranscriptBackend.h"

namespace quorvan::engine {

class SQLiteTranscriptLoop {
 public:
  using Hop = std::function<void(std::function<void()>)>;

  SQLiteTranscriptLoop(std::shared_ptr<SQLiteTranscriptBackend> backend, std::shared_ptr<TranscriptWriter> writer,
                       Hop apply, Hop commit, std::shared_ptr<const HaltSignal> halt, bool enabled);
  // When the user agreed to the terms (the receipt's time), read once at the first
  // tick: the first poll reads what open chats gained since then.
  void agreedAt(std::function<std::optional<double>()> receiptTime) { agreedAt_ = std::move(receiptTime); }
  // The timeline every row is judged by (see TranscriptLoop::judgeBy). Set before the first tick.
  void judgeBy(std::shared_ptr<const HoldTimeline> timeline) { timeline_ = std::move(timeline); }
  void tick();

 private:
  bool keepsOut() const { return halt_ && halt_->keepsOut(); }
  bool defers() const { return halt_ && halt_->defers(); }
  void resumeOnce();
  void storeNotes();
  std::shared_ptr<SQLiteTranscriptBackend> backend_;
  std::shared_ptr<TranscriptWriter> writer_;
  Hop apply_;
  Hop commit_;
  std::shared_ptr<const HaltSignal> halt_;
  bool enabled_;
  std::shared_ptr<const HoldTimeline> timeline_;
  std::optional<double> lastPoll_;  // the start of the poll before (ticking queue)
  bool resumed_ = false;  // the stored watermarks were handed to the backend (ticking queue)
  std::function<std::optional<double>()> agreedAt_;
};

}  // namespace quorvan::engine
