// TranscribeQueue: sealed segments waiting to be transcribed, at most one entry per
// segment, each ready at a time and possibly gated on the machine being idle. A new
// segment waits the prompt delay; a failed one waits cooloff × min(2^(attempts−1), 4)
// and, before its second failure, also for an idle machine. Memory only: the daemon
// refills it from the store's recording states when it starts. Thread-safe: every
// operation holds the lock for its whole body.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <vector>

#include "QuorvanEngine/Data/StoreRecords.h"
#include "QuorvanEngine/Transcribe/SegmentKey.h"

namespace quorvan::engine {

class TranscribeQueue final {
 public:
  TranscribeQueue(double cooloff, double promptDrainCooloff) : cooloff_(cooloff), promptDrainCooloff_(promptDrainCooloff) {}

  // Replaces any entry of the segment.
  void enqueue(const SegmentKey& key, double now);
  void reenqueueFailed(const SegmentKey& key, double now, std::int64_t attempts);
  // The refill at start: every segment the store holds pending (its pendingRecordings),
  // a failed one with the backoff of its attempts, any other as new.
  void refill(const std::vector<RecordingRef>& pending, double now);
  // Takes out one entry ready at `now` (readyAt ≤ now) that is ungated or asked for
  // while idle; a far-end ("them") one before any other, else in the map's own order,
  // not by age.
  std::optional<SegmentKey> next(double now, bool idle);
  std::int64_t count() const;

 private:
  struct Entry {
    double readyAt = 0;
    bool idleGated = false;
  };
  mutable std::mutex lock_;
  std::unordered_map<SegmentKey, Entry> entries_;  // guarded by lock_
  const double cooloff_;
  const double promptDrainCooloff_;
};

}  // namespace quorvan::engine
