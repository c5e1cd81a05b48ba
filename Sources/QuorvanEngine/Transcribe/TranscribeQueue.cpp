#include "QuorvanEngine/Transcribe/TranscribeQueue.h"

#include <algorithm>

#include "QuorvanEngine/Data/Transcript.h"

namespace quorvan::engine {

void TranscribeQueue::enqueue(const SegmentKey& key, double now) {
  std::lock_guard g(lock_);
  entries_[key] = Entry{now + promptDrainCooloff_, false};
}

void TranscribeQueue::reenqueueFailed(const SegmentKey& key, double now, std::int64_t attempts) {
  // 1, 1, 2, 4, 4, ... computed without shifting by a large count.
  const std::int64_t exponent = std::max<std::int64_t>(attempts - 1, 0);
  const double multiplier = exponent >= 2 ? 4 : double(std::int64_t(1) << exponent);
  std::lock_guard g(lock_);
  entries_[key] = Entry{now + cooloff_ * multiplier, attempts < 2};
}

void TranscribeQueue::refill(const std::vector<RecordingRef>& pending, double now) {
  for (const auto& ref : pending) {
    const SegmentKey key{ref.meeting, ref.stream, ref.segment};
    if (ref.state == RecordingState::failed) {
      reenqueueFailed(key, now, ref.attempts);
    } else {
      enqueue(key, now);
    }
  }
}

std::optional<SegmentKey> TranscribeQueue::next(double now, bool idle) {
  std::lock_guard g(lock_);
  auto chosen = entries_.end();
  for (auto it = entries_.begin(); it != entries_.end(); ++it) {
    if (it->second.readyAt > now || (it->second.idleGated && !idle)) continue;
    chosen = it;
    // The far end first: the user's segment of the same minute is checked against its words.
    if (it->first.stream == Transcript::themStream) break;
  }
  if (chosen == entries_.end()) return std::nullopt;
  SegmentKey key = chosen->first;
  entries_.erase(chosen);
  return key;
}

std::int64_t TranscribeQueue::count() const {
  std::lock_guard g(lock_);
  return static_cast<std::int64_t>(entries_.size());
}

}  // namespace quorvan::engine
