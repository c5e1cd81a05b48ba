// FramePurgeChore: when the user keeps no everyday screenshots, removes the day-files
// that still hold them, one day-file per run. The moments pointing into a day are
// unlinked first in bounded batches, so no write transaction grows with the day; a
// day-file that still holds meeting reel frames is left for the reel move chore.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "QuorvanEngine/Capture/FrameKeep.h"
#include "QuorvanEngine/Distil/Meeting/MeetingQuiet.h"

namespace quorvan::engine {

struct FrameDayCensus {
  std::int64_t frames = 0;
  std::int64_t reel = 0;
  friend bool operator==(const FrameDayCensus&, const FrameDayCensus&) = default;
};

// The store side of the chore, implemented by the encrypted store. Every call may throw.
class FramePurges {
 public:
  virtual ~FramePurges() = default;
  // Existing day-files by local day "yyyy-MM-dd", ascending.
  virtual std::vector<std::string> frameDayFiles() = 0;
  // A missing day-file counts as (0, 0).
  virtual FrameDayCensus frameDayCensus(const std::string& day) = 0;
  virtual std::int64_t frameDayBytes(const std::string& day) = 0;
  // Unlinks at most `limit` moments of the day from their frames; returns how many.
  virtual std::int64_t clearFramePointers(const std::string& day, std::int64_t limit) = 0;
  virtual void dropFrameDay(const std::string& day) = 0;
};

struct FramePurgePass {
  std::optional<std::string> dropped;
  std::int64_t cleared = 0;
  std::vector<std::string> skipped;  // ascending
  friend bool operator==(const FramePurgePass&, const FramePurgePass&) = default;
};

class FramePurgeChore final {
 public:
  static constexpr std::int64_t defaultDayFilesPerRun = 8;
  static constexpr std::int64_t defaultPointerBatch = 2000;

  FramePurgeChore(FramePurges& purges, const FrameKeep& keep, std::function<MeetingQuiet()> quiet,
                  std::function<void()> drainThumbnails, std::function<std::int64_t()> clearExports,
                  std::int64_t dayFilesPerRun = defaultDayFilesPerRun,
                  std::int64_t pointerBatch = defaultPointerBatch);

  // One run; nothing when it stopped before looking at day-files. Never throws.
  std::optional<FramePurgePass> run();

 private:
  FramePurgePass pass(std::optional<std::string> dropped, std::int64_t cleared) const;

  FramePurges& purges_;
  const FrameKeep& keep_;
  std::function<MeetingQuiet()> quiet_;
  std::function<void()> drainThumbnails_;
  std::function<std::int64_t()> clearExports_;
  std::int64_t dayFilesPerRun_;
  std::int64_t pointerBatch_;
  std::set<std::string> skipped_;  // left alone until further notice; memory only
  bool clearOwed_ = true;          // so the first run after start clears exports
};

}  // namespace quorvan::engine
