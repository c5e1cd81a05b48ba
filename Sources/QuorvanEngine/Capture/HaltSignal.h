// HaltSignal: true while capture is paused or halted. Loops read it before polling,
// before each delta and before each batch they write; readable from any thread.
//
// A hold means one of two things to a lane that reads what others write (the agents'
// transcripts): "not now", a hold the user chose (keepsOut: what is written while it
// lasts is passed over and never kept), or "later", a hold the user did not choose
// (defers: what is written meanwhile is read once it passes, so nothing is lost). Which
// hold means which is decided once, in HoldSources; a signal that names no source
// means "later". A hold the user chose that came and went between two reads of a lane
// is known by heldMark(): what the lane reads then is passed over too.
#pragma once

#include <cstdint>

namespace quorvan::engine {

class HaltSignal {
 public:
  virtual ~HaltSignal() = default;
  virtual bool halted() const = 0;
  // Held by a hold the user chose: what is written now is never kept.
  virtual bool keepsOut() const { return false; }
  // Held by a hold the user did not choose: what is written now is kept once it passes.
  virtual bool defers() const { return halted(); }
  // Grows each time the signal is found holding or switched on (whoever asked): a lane
  // that reads between its own asks sees from it that a hold came and went meanwhile.
  // HoldSources passes it on for the holds the user chose only; 0 for the others.
  virtual std::uint64_t heldMark() const { return 0; }
};

}  // namespace quorvan::engine
