// ReelMoveChore moves meeting reel pictures still kept in the shared day-files into
// each meeting's own reel file, under a byte budget per run, until no day-file holds
// any; the frame purge only deletes day-files once they are free of reel rows.
// ReelPurgeChore deletes every meeting picture while the user keeps none.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "QuorvanEngine/Capture/MeetingReel.h"
#include "QuorvanEngine/Distil/Meeting/MeetingQuiet.h"

namespace quorvan::engine {

struct ReelMoved {
  std::int64_t rows = 0;
  std::int64_t bytes = 0;
  bool drained = false;  // no reel row of that meeting is left in the day-file
  friend bool operator==(const ReelMoved&, const ReelMoved&) = default;
};

// The store side of the reel move, implemented by the encrypted store. Calls may throw,
// the two releases excepted.
class ReelMoves {
 public:
  virtual ~ReelMoves() = default;
  virtual std::vector<std::string> reelDayFiles() = 0;                           // ascending
  virtual std::vector<std::string> reelMeetings(const std::string& day) = 0;     // ascending
  virtual ReelMoved moveReel(const std::string& day, const std::string& meeting, std::int64_t budgetBytes) = 0;
  virtual void releaseReel(const std::string& meeting) = 0;
  virtual void releaseReelDay(const std::string& day) = 0;
};

class ReelPurges {
 public:
  virtual ~ReelPurges() = default;
  virtual std::int64_t reelMeetingsListed() = 0;
  virtual std::int64_t reelBytes() = 0;
  virtual std::int64_t reelFileCount() = 0;
  virtual void dropAllReels() = 0;
};

struct ReelMovePass {
  std::int64_t rows = 0;
  std::int64_t bytes = 0;
  bool done = false;
  friend bool operator==(const ReelMovePass&, const ReelMovePass&) = default;
};

class ReelMoveChore final {
 public:
  static constexpr std::int64_t defaultBudgetBytes = 67108864;
  static constexpr std::int64_t defaultDayFilesPerRun = 8;

  ReelMoveChore(ReelMoves& moves, std::function<MeetingQuiet()> quiet, std::int64_t budgetBytes = defaultBudgetBytes,
                std::int64_t dayFilesPerRun = defaultDayFilesPerRun);

  // Nothing when the call gate or a failed listing stopped the run. Never throws.
  std::optional<ReelMovePass> run();

 private:
  ReelMoves& moves_;
  std::function<MeetingQuiet()> quiet_;
  std::int64_t budgetBytes_;
  std::int64_t dayFilesPerRun_;
  // These last for the daemon's life: refusals and unreadable days wait for a restart.
  std::set<std::string> settled_;
  std::set<std::string> unreadable_;
  std::set<std::string> refused_;  // "<day> <meeting>"
  bool done_ = false;
};

class ReelPurgeChore final {
 public:
  ReelPurgeChore(ReelPurges& purges, const ReelKeep& keep, std::function<MeetingQuiet()> quiet,
                 std::function<std::int64_t()> clearExports);

  // The number of reel files deleted, or nothing. Never throws.
  std::optional<std::int64_t> run();

 private:
  std::int64_t clearExportsNow();

  ReelPurges& purges_;
  const ReelKeep& keep_;
  std::function<MeetingQuiet()> quiet_;
  std::function<std::int64_t()> clearExports_;
  bool clearOwed_ = false;
  bool sawOff_ = false;  // the current "off" period of the switch has been noticed
};

}  // namespace quorvan::engine
