#include "QuorvanEngine/Distil/FramePurgeChore.h"

#include <exception>

#include "QuorvanEngine/Trace.h"
#include "QuorvanFoundations/Concat.h"

namespace quorvan::engine {

namespace {
const char* const dash = " \xE2\x80\x94 ";
}

FramePurgeChore::FramePurgeChore(FramePurges& purges, const FrameKeep& keep, std::function<MeetingQuiet()> quiet,
                                 std::function<void()> drainThumbnails, std::function<std::int64_t()> clearExports,
                                 std::int64_t dayFilesPerRun, std::int64_t pointerBatch)
    : purges_(purges),
      keep_(keep),
      quiet_(std::move(quiet)),
      drainThumbnails_(std::move(drainThumbnails)),
      clearExports_(std::move(clearExports)),
      dayFilesPerRun_(dayFilesPerRun),
      // A batch below 1 would never end the unlinking loop.
      pointerBatch_(pointerBatch < 1 ? 1 : pointerBatch) {}

FramePurgePass FramePurgeChore::pass(std::optional<std::string> dropped, std::int64_t cleared) const {
  return FramePurgePass{std::move(dropped), cleared, std::vector<std::string>(skipped_.begin(), skipped_.end())};
}

std::optional<FramePurgePass> FramePurgeChore::run() {
  if (clearOwed_) {
    clearOwed_ = false;
    if (clearExports_) {
      std::int64_t n = 0;
      try {
        n = clearExports_();
      } catch (const std::exception&) {
        n = 0;
      }
      if (n > 0) {
        Trace::log("distil", [&] {
          return text::concat({"frame purge", dash, std::to_string(n),
                               " exported picture(s) cleared (after the last drop, or at boot)"});
        });
      }
    }
  }
  if (keep_.isOn()) {
    skipped_.clear();
    return std::nullopt;
  }
  if (quiet_().kind == MeetingQuiet::Case::inCall) return std::nullopt;

  std::vector<std::string> days;
  try {
    days = purges_.frameDayFiles();
  } catch (const std::exception& e) {
    const std::string what = e.what();
    Trace::log("distil", [&] { return std::string("frame purge") + dash + "the day-files could not be listed: " + what; });
    return std::nullopt;
  }

  const std::set<std::string> listed(days.begin(), days.end());
  std::erase_if(skipped_, [&](const std::string& d) { return !listed.contains(d); });
  std::vector<std::string> candidates;
  for (const auto& d : days)
    if (!skipped_.contains(d)) candidates.push_back(d);
  if (candidates.empty()) {
    skipped_.clear();
    candidates = days;
  }

  std::int64_t looked = 0;
  for (const auto& day : candidates) {
    if (looked >= dayFilesPerRun_) break;
    ++looked;
    FrameDayCensus census;
    try {
      census = purges_.frameDayCensus(day);
    } catch (const std::exception& e) {
      if (skipped_.insert(day).second) {
        const std::string what = e.what();
        Trace::log("distil", [&] {
          return std::string("frame purge") + dash + "day-file " + day + " would not open; left in place: " + what;
        });
      }
      continue;
    }
    if (census.reel > 0) {
      skipped_.insert(day);
      continue;
    }
    try {
      std::int64_t unlinked = 0;
      for (;;) {
        const std::int64_t n = purges_.clearFramePointers(day, pointerBatch_);
        unlinked += n;
        if (n < pointerBatch_) break;
      }
      if (keep_.isOn()) return std::nullopt;  // switched on meanwhile: the day-file stays
      if (drainThumbnails_) drainThumbnails_();
      purges_.dropFrameDay(day);
      std::int64_t exported = 0;
      if (clearExports_) {
        try {
          exported = clearExports_();
        } catch (const std::exception&) {
          exported = 0;
        }
      }
      clearOwed_ = true;
      Trace::log("distil", [&] {
        return text::concat({"frame purge", dash, "day-file ", day, " dropped, ", std::to_string(unlinked),
                             " moment(s) unlinked, ", std::to_string(exported), " exported picture(s) cleared"});
      });
      return pass(day, unlinked);
    } catch (const std::exception& e) {
      skipped_.insert(day);
      const std::string what = e.what();
      Trace::log("distil", [&] {
        return std::string("frame purge") + dash + "day-file " + day + " REFUSED; left in place: " + what;
      });
    }
  }
  return pass(std::nullopt, 0);
}

}  // namespace quorvan::engine
