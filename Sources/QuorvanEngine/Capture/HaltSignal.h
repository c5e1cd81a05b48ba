// HaltSignal: true while capture is paused or halted. Loops read it before polling,
// before each delta and before each batch they write; readable from any thread.
//
// A hold means one of two things to a lane that reads what others write (the agents'
// transcripts): "not now", a hold the user chose (keepsOut: what is written while it
// lasts is passed over and never kept), or "later", a hold the user did not choose
// (defers: what is written meanwhile is read once it passes, so nothing is lost). Which
// hold means which is decided once, in HoldSources; a signal that names no source
// means "later". When what a lane reads was written is judged against the timeline of
// the chosen holds (HoldTimeline), not against the hold at the read.
#pragma once

namespace quorvan::engine {

class HaltSignal {
 public:
  virtual ~HaltSignal() = default;
  virtual bool halted() const = 0;
  // Held by a hold the user chose: what is written now is never kept.
  virtual bool keepsOut() const { return false; }
  // Held by a hold the user did not choose: what is written now is kept once it passes.
  virtual bool defers() const { return halted(); }
};

}  // namespace quorvan::engine
