// DiarizeClaim: the process-wide set of (store, meeting) pairs being diarized, renamed
// or repaired. A second caller for the same pair stands down instead of waiting; the
// lock is held only while a pair is inserted or removed. Thread-safe.
#pragma once

#include <string>

namespace quorvan::engine {

class DiarizeClaim {
 public:
  // True when the pair was free and is now held by the caller.
  static bool take(const void* store, const std::string& meeting);
  static void release(const void* store, const std::string& meeting);
};

}  // namespace quorvan::engine
