// IdleStamp: lets a chore pass over a run that could only repeat the last one. A run is
// idle when it wrote nothing, asked no model, no read failed and the store's change
// stamp was the same when it began and ended: with the store unchanged, the next run
// would find exactly the same nothing. Any write anywhere moves the stamp, so the
// chore looks again on the first run after it. A store that has no stamp never skips.
// One chore's, used only from its run.
#pragma once

#include <cstdint>
#include <exception>
#include <optional>

#include "QuorvanEngine/Data/DataStore.h"

namespace quorvan::engine {

class IdleStamp final {
 public:
  // Begins a run; true when it may be skipped.
  bool skip(DataStore& data) {
    begun_ = data.changeStamp();
    clean_ = true;
    return begun_ && idleAt_ == begun_;
  }
  // Something happened that a later run may not simply repeat (a write, a model call,
  // a failed read).
  void busy() { clean_ = false; }
  // Ends a run that was not skipped.
  void finish(DataStore& data) {
    const bool idle = clean_ && begun_ && data.changeStamp() == begun_;
    idleAt_ = idle ? begun_ : std::nullopt;
  }

 private:
  std::optional<std::uint64_t> begun_;
  std::optional<std::uint64_t> idleAt_;
  bool clean_ = true;
};

// A read whose failure counts as an empty result, and makes the run not idle.
template <class F>
auto readOrEmpty(IdleStamp& idle, F&& read) -> decltype(read()) {
  try {
    return read();
  } catch (const std::exception&) {
    idle.busy();
    return {};
  }
}

}  // namespace quorvan::engine
