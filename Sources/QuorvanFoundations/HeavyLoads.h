// HeavyLoads: what the daemon's large one-off reads of the store mark while they run,
// so that another can wait its turn. Over a large store the text index's load and the
// first distil pass each hold much of the store in memory for several seconds; run side
// by side, the daemon's peak is their sum.
//
// `mark()` counts a load until the answer is dropped (copies share the one count);
// `running()` is true while any is counted. Safe from any thread.
#pragma once

#include <atomic>
#include <memory>

namespace quorvan::engine {

class HeavyLoads {
 public:
  using Mark = std::shared_ptr<const void>;

  [[nodiscard]] Mark mark() {
    count_->fetch_add(1);
    return Mark(static_cast<const void*>(nullptr), [count = count_](const void*) { count->fetch_sub(1); });
  }
  bool running() const { return count_->load() > 0; }

 private:
  // Shared with the marks, which may outlive this.
  std::shared_ptr<std::atomic<int>> count_ = std::make_shared<std::atomic<int>>(0);
};

}  // namespace quorvan::engine
