// HaltSignal: true while capture is paused or halted. Loops read it before polling,
// before each delta and before each batch they write; readable from any thread.
#pragma once

namespace quorvan::engine {

class HaltSignal {
 public:
  virtual ~HaltSignal() = default;
  virtual bool halted() const = 0;
};

}  // namespace quorvan::engine
