#include "QuorvanEngine/Transcripts/TranscriptDeltaWrite.h"

#include <exception>

#include "QuorvanEngine/Trace.h"

namespace quorvan::engine {

TranscriptPosition TranscriptDeltaWrite::after(std::size_t i, std::size_t count) const {
  if (i + 1 >= count) return TranscriptPosition{key, endAt, 0};
  return TranscriptPosition{key, startAt, static_cast<std::int64_t>(i + 1)};
}

std::size_t TranscriptDeltaWrite::run(std::size_t skip, std::size_t count, const HaltSignal* halt,
                                      const std::function<void(std::size_t, const TranscriptPosition&)>& writeOne,
                                      const std::function<void(const TranscriptPosition&)>& settle) const {
  if (skip >= count) {
    settle(TranscriptPosition{key, endAt, 0});
    return count;
  }
  for (std::size_t i = skip; i < count; ++i) {
    if (halt && halt->defers()) {
      Trace::log("transcript", [&] {
        return "halt mid-delta " + who + " — " + std::to_string(i) + "/" + std::to_string(count) +
               " batches written; rolling back, the rest will be written when it is read again";
      });
      return i;
    }
    try {
      writeOne(i, after(i, count));
    } catch (const std::exception& e) {
      // A batch the store did not take ends the delta as a halt does: the batches before
      // it are stored with their positions, and the rest are written when it is read again.
      Trace::log("transcript", [&] {
        return "write failed mid-delta " + who + " — " + std::to_string(i) + "/" + std::to_string(count) +
               " batches written; rolling back, the rest will be written when it is read again: " + e.what();
      });
      return i;
    }
  }
  return count;
}

}  // namespace quorvan::engine
