// SerialLane: a serial queue as the diarization side sees one: it can run a body
// synchronously on itself, submit one asynchronously, and tell whether the calling
// thread is running on it. A pass whose store writes hop synchronously onto a lane
// must never run on that lane (the hop would wait on itself), so it asks isCurrent().
// Implementations are thread-safe.
#pragma once

#include <functional>
#include <string>

namespace quorvan::engine {

class SerialLane {
 public:
  virtual ~SerialLane() = default;
  virtual std::string label() const = 0;
  virtual bool isCurrent() const = 0;
  // Runs the body on the lane and waits for it; the body's exception reaches the caller.
  virtual void sync(const std::function<void()>& body) = 0;
  virtual void async(std::function<void()> work) = 0;
};

}  // namespace quorvan::engine
