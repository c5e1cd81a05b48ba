#include "QuorvanEngine/Recall/RepublishLane.h"

#include <algorithm>
#include <utility>
#include <variant>

namespace quorvan::engine {

bool DirtyKeys::insert(const TextKey& key) {
  const bool added = key.kind() == TextKind::meeting ? meetings_.insert(std::get<TextKey::Meeting>(key.value).key).second
                                                      : ids(key.kind()).insert(*key.number());
  if (added) ++size_;
  return added;
}

bool DirtyKeys::contains(const TextKey& key) const {
  if (const auto* m = std::get_if<TextKey::Meeting>(&key.value)) return meetings_.contains(m->key);
  return ids(key.kind()).contains(*key.number());
}

bool DirtyKeys::has(TextKind kind) const { return kind == TextKind::meeting ? !meetings_.empty() : !ids(kind).empty(); }

void DirtyKeys::take(TextKind kind, std::size_t max, std::set<TextKey>& into) {
  if (kind == TextKind::meeting) {
    while (max > 0 && !meetings_.empty()) {
      into.insert(TextKey::meeting(std::move(meetings_.extract(meetings_.begin()).value())));
      --size_;
      --max;
    }
    return;
  }
  ids(kind).takeFirst(max, [&](std::int64_t id) {
    into.insert(kind == TextKind::memory ? TextKey::memory(id) : TextKey::moment(id));
    --size_;
  });
}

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
  for (auto kind : work.kinds) {
    dirty.take(kind, maxKeys - std::min(maxKeys, work.keys.size()), work.keys);
    if (dirty.has(kind)) due.insert(kind);  // taken by the next pass
  }
  work.leftOver = due;
  return work;
}

}  // namespace quorvan::engine
