#include "QuorvanEngine/Distil/Slices/SliceCutChore.h"

#include <exception>
#include <limits>
#include <set>

#include "QuorvanEngine/Trace.h"

namespace quorvan::engine {

SliceCutChore::SliceCutChore(DataStore& data, MomentCutModel* cutModel, std::int64_t perRun)
    : data_(data), cutModel_(cutModel), perRun_(perRun) {}

void SliceCutChore::run() {
  if (perRun_ <= 0) return;
  if (idle_.skip(data_)) return;
  cut();
  idle_.finish(data_);
}

std::int64_t SliceCutChore::backlogShare(std::int64_t perRun) { return perRun >= 4 ? perRun / 4 : 0; }

void SliceCutChore::cut() {
  // Four candidates per place, so moments still waiting for clean text do not starve the run.
  auto lookFor = [](std::int64_t places) {
    return places > std::numeric_limits<std::int64_t>::max() / 4 ? std::numeric_limits<std::int64_t>::max() : places * 4;
  };
  // The newest owed moments take the budget less the backlog's share; the oldest owed
  // take what is left, so a desktop making more moments than a run cuts still works
  // its backlog down by that share every run.
  const std::int64_t share = backlogShare(perRun_);
  std::set<std::int64_t> seen;
  std::int64_t written = 0;
  for (const bool oldest : {false, true}) {
    std::int64_t limit = oldest ? perRun_ : perRun_ - share;
    if (written >= limit) continue;
    const std::int64_t look = lookFor(oldest ? limit - written : limit);
    std::vector<Moment> candidates;
    try {
      candidates = oldest ? data_.oldestUncutMoments(look) : data_.uncutMoments(look);
    } catch (const std::exception&) {
      idle_.busy();
      continue;
    }
    // A short list holds every owed moment: the whole budget is spent on it at once.
    const bool whole = static_cast<std::int64_t>(candidates.size()) < look;
    if (whole) limit = perRun_;
    for (const auto& m : candidates) {
      if (written >= limit) break;
      if (!seen.insert(m.id).second) continue;
      if (cutOne(m)) ++written;
    }
    if (whole) break;
  }
}

bool SliceCutChore::cutOne(const Moment& m) {
  std::optional<CleanText> clean;
  try {
    clean = data_.cleanText(m.id);
  } catch (const std::exception&) {
    idle_.busy();
    return false;
  }
  if (!clean) return false;

  std::vector<std::string> lines;
  if (!clean->text.empty()) {
    std::size_t start = 0;
    for (;;) {
      const auto nl = clean->text.find('\n', start);
      lines.push_back(clean->text.substr(start, nl == std::string::npos ? std::string::npos : nl - start));
      if (nl == std::string::npos) break;
      start = nl + 1;
    }
  }
  std::vector<std::int64_t> boundaries;
  if (cutModel_ != nullptr && static_cast<std::int64_t>(lines.size()) >= MomentSlicer::minLinesToCut) {
    std::optional<std::vector<std::int64_t>> proposed;
    try {
      proposed = cutModel_->cut(lines);
    } catch (const std::exception&) {
      proposed.reset();
    }
    if (!proposed) {  // the model declined: offered again later
      idle_.busy();
      return false;
    }
    boundaries = std::move(*proposed);
  }
  std::vector<MomentSlice> rows;
  std::int64_t index = 0;
  for (const auto& s : MomentSlicer::slices(lines, std::move(boundaries))) rows.push_back({index++, s.lo, s.hi});
  idle_.busy();
  try {
    data_.putMomentSlices(m.id, rows);
    Trace::log("distil", [&] {
      return "cut moment " + std::to_string(m.id) + " \xE2\x80\x94 " + std::to_string(rows.size()) + " slice(s)";
    });
  } catch (const std::exception& e) {
    const std::string what = e.what();
    Trace::log("distil", [&] { return "PERSIST FAILED \xE2\x80\x94 slice cut " + std::to_string(m.id) + ": " + what; });
  }
  return true;
}

}  // namespace quorvan::engine
