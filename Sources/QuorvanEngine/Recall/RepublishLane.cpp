#include "QuorvanEngine/Recall/RepublishLane.h"

namespace quorvan::engine {

std::shared_ptr<RepublishLane> RepublishLane::make(Schedule schedule) {
  return std::shared_ptr<RepublishLane>(new RepublishLane(std::move(schedule)));
}

void RepublishLane::setOnWake(std::function<void()> onWake) {
  std::lock_guard<std::mutex> guard(lock);
  onWake_ = std::move(onWake);
}

void RepublishLane::signal(const std::optional<TextKey>& key, TextKind kind, bool ready) {
  {
    std::lock_guard<std::mutex> guard(lock);
    if (key) dirty.insert(*key);
    due.insert(kind);
    if (!ready || wakeBooked) return;
    wakeBooked = true;
  }
  std::weak_ptr<RepublishLane> weak = weak_from_this();
  schedule_(0, [weak] {
    if (auto lane = weak.lock()) lane->wake();
  });
}

void RepublishLane::wake() {
  std::function<void()> run;
  {
    std::lock_guard<std::mutex> guard(lock);
    wakeBooked = false;
    run = onWake_;
  }
  if (run) run();
}

std::optional<RepublishLane::Work> RepublishLane::take(std::size_t maxKeys) {
  std::lock_guard<std::mutex> guard(lock);
  if (due.empty()) return std::nullopt;
  Work work;
  work.kinds = std::move(due);
  due.clear();
  for (auto it = dirty.begin(); it != dirty.end();) {
    if (!work.kinds.contains(it->kind())) {
      ++it;
    } else if (work.keys.size() < maxKeys) {
      work.keys.insert(*it);
      it = dirty.erase(it);
    } else {
      due.insert(it->kind());  // taken by the next pass
      ++it;
    }
  }
  work.leftOver = due;
  return work;
}

}  // namespace quorvan::engine
