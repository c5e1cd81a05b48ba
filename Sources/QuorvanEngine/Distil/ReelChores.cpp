#include "QuorvanEngine/Distil/ReelChores.h"

#include <exception>

#include "QuorvanEngine/Trace.h"
#include "QuorvanFoundations/Concat.h"

namespace quorvan::engine {

namespace {
const char* const reelDash = " \xE2\x80\x94 ";

std::string quotedList(const std::set<std::string>& items) {
  std::string out = "[";
  bool first = true;
  for (const auto& item : items) {
    if (!first) out += ", ";
    first = false;
    out += "\"" + item + "\"";
  }
  return out + "]";
}
}  // namespace

ReelMoveChore::ReelMoveChore(ReelMoves& moves, std::function<MeetingQuiet()> quiet, std::int64_t budgetBytes,
                             std::int64_t dayFilesPerRun)
    : moves_(moves), quiet_(std::move(quiet)), budgetBytes_(budgetBytes), dayFilesPerRun_(dayFilesPerRun) {}

std::optional<ReelMovePass> ReelMoveChore::run() {
  if (quiet_().kind == MeetingQuiet::Case::inCall) return std::nullopt;
  if (done_) return ReelMovePass{0, 0, true};

  std::vector<std::string> days;
  try {
    days = moves_.reelDayFiles();
  } catch (const std::exception& e) {
    const std::string what = e.what();
    Trace::log("distil", [&] { return std::string("reel move") + reelDash + "the day-files could not be listed: " + what; });
    return std::nullopt;
  }

  std::int64_t budget = budgetBytes_;
  std::int64_t rows = 0;
  std::int64_t bytes = 0;
  std::int64_t visited = 0;
  bool complete = true;
  for (const auto& day : days) {
    if (settled_.contains(day) || unreadable_.contains(day)) continue;
    if (visited >= dayFilesPerRun_ || budget <= 0) {
      complete = false;
      break;
    }
    ++visited;
    std::vector<std::string> meetings;
    try {
      meetings = moves_.reelMeetings(day);
    } catch (const std::exception& e) {
      unreadable_.insert(day);
      const std::string what = e.what();
      Trace::log("distil", [&] {
        return std::string("reel move") + reelDash + "day-file " + day + " would not open; skipped for this session: " + what;
      });
      continue;
    }
    bool finished = true;
    for (const auto& meeting : meetings) {
      const std::string key = day + " " + meeting;
      if (refused_.contains(key)) {
        finished = false;
        continue;
      }
      if (budget <= 0) {
        finished = false;
        break;
      }
      try {
        const ReelMoved moved = moves_.moveReel(day, meeting, budget);
        rows += moved.rows;
        bytes += moved.bytes;
        budget -= moved.bytes;
        if (moved.drained) {
          moves_.releaseReel(meeting);
        } else {
          finished = false;
        }
      } catch (const std::exception& e) {
        refused_.insert(key);
        finished = false;
        const std::string what = e.what();
        Trace::log("distil", [&] {
          return std::string("reel move") + reelDash + meeting + " in " + day + " REFUSED; left in place this session: " + what;
        });
      }
    }
    if (finished) {
      settled_.insert(day);
      moves_.releaseReelDay(day);
    } else {
      complete = false;
    }
  }
  if (rows > 0) {
    Trace::log("distil", [&] {
      return std::string("reel move") + reelDash + std::to_string(rows) + " frame(s), " + std::to_string(bytes) +
             " byte(s) into reel/";
    });
  }
  if (complete) {
    done_ = true;
    Trace::log("distil", [&] {
      std::string line = text::concat(
          {"reel move", reelDash, "done: ", std::to_string(settled_.size()), " day-file(s) hold no reel rows"});
      if (!unreadable_.empty()) {
        line += ", " + std::to_string(unreadable_.size()) + " unreadable skipped: " + quotedList(unreadable_);
      }
      return line;
    });
  }
  return ReelMovePass{rows, bytes, done_};
}

ReelPurgeChore::ReelPurgeChore(ReelPurges& purges, const ReelKeep& keep, std::function<MeetingQuiet()> quiet,
                               std::function<std::int64_t()> clearExports)
    : purges_(purges), keep_(keep), quiet_(std::move(quiet)), clearExports_(std::move(clearExports)) {}

std::int64_t ReelPurgeChore::clearExportsNow() {
  if (!clearExports_) return 0;
  try {
    return clearExports_();
  } catch (const std::exception&) {
    return 0;
  }
}

std::optional<std::int64_t> ReelPurgeChore::run() {
  if (clearOwed_) {
    clearOwed_ = false;
    const std::int64_t n = clearExportsNow();
    if (n > 0) {
      Trace::log("distil", [&] {
        return std::string("reel purge") + reelDash + std::to_string(n) +
               " exported picture(s) that landed after the Delete cleared";
      });
    }
  }
  if (keep_.isOn()) {
    sawOff_ = false;
    return std::nullopt;
  }
  if (!sawOff_) {
    sawOff_ = true;
    clearOwed_ = true;
  }
  if (quiet_().kind == MeetingQuiet::Case::inCall) return std::nullopt;
  try {
    const std::int64_t files = purges_.reelFileCount();
    if (files < 1) return std::nullopt;
    purges_.dropAllReels();
    const std::int64_t exported = clearExportsNow();
    clearOwed_ = true;
    Trace::log("distil", [&] {
      return std::string("reel purge") + reelDash + std::to_string(files) + " meeting picture file(s) dropped, " +
             std::to_string(exported) + " exported picture(s) cleared; meeting screenshots are off";
    });
    return files;
  } catch (const std::exception& e) {
    const std::string what = e.what();
    Trace::log("distil", [&] {
      return std::string("reel purge") + reelDash + "reel/ could not be dropped; retried next quiet tick: " + what;
    });
    return std::nullopt;
  }
}

}  // namespace quorvan::engine
