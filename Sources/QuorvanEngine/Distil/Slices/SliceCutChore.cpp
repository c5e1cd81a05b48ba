#include "QuorvanEngine/Distil/Slices/SliceCutChore.h"

#include <algorithm>
#include <exception>
#include <limits>
#include <string_view>
#include <utility>

#include "QuorvanEngine/StoreLanes.h"
#include "QuorvanEngine/Trace.h"

namespace quorvan::engine {

SliceCutChore::SliceCutChore(DataStore& data, MomentCutModel* cutModel, std::int64_t perRun)
    : data_(data), cutModel_(cutModel), perRun_(perRun) {}

void SliceCutChore::run() {
  owesMore_ = false;
  if (perRun_ <= 0) return;
  if (idle_.skip(data_)) return;
  if (!pacer_) {
    cut();
    idle_.finish(data_);
    return;
  }
  const double started = pacer_->now();
  const double granted = pacer_->grant();
  if (granted <= 0) {
    // The share is spent for now: what is owed is taken up by the run the caller arms
    // for when the pacer gives time again.
    owesMore_ = true;
    return;
  }
  deadline_ = started + granted;
  cut();
  idle_.finish(data_);
  pacer_->spent(pacer_->now() - started);
}

void SliceCutChore::paceBy(std::shared_ptr<WorkPacer> pacer) { pacer_ = std::move(pacer); }

std::int64_t SliceCutChore::backlogShare(std::int64_t perRun) { return perRun >= 4 ? perRun / 4 : 0; }

void SliceCutChore::cut() {
  // The owed moments, newest first, as far back as the backlog window reaches: four
  // candidates per place at least, so moments still waiting for clean text do not
  // starve the run.
  const std::int64_t look = perRun_ <= backlogWindow / 4                              ? backlogWindow
                           : perRun_ > std::numeric_limits<std::int64_t>::max() / 4 ? std::numeric_limits<std::int64_t>::max()
                                                                                    : perRun_ * 4;
  const bool timed = pacer_ != nullptr;
  const auto inTime = [&] { return timed && pacer_->now() < deadline_; };
  // The newest take each batch's budget less the backlog's share; the oldest in the
  // window take the rest. A desktop making more moments than a batch cuts still works
  // its backlog down by that share every batch, while the newest stay the first to be
  // found. Each end offers at most four candidates per place, so a model that keeps
  // declining is asked no more often than before.
  const std::int64_t newest = perRun_ - backlogShare(perRun_);
  const auto offered = [](std::int64_t places) {
    return places > std::numeric_limits<std::int64_t>::max() / 4 ? std::numeric_limits<std::size_t>::max()
                                                                 : static_cast<std::size_t>(places * 4);
  };
  std::int64_t fromNewest = 0, total = 0;
  std::size_t owedSeen = 0;
  bool full = false;
  bool late = false;  // the run's time ran out part way through a batch
  // Read before each moment: a batch of slow moments (long texts, a slow model) stops
  // where the time does instead of at its count. The first moment of a run always goes.
  const auto outOfTime = [&](std::int64_t written) { return timed && total + written > 0 && !inTime(); };
  for (bool again = true; again;) {
    std::vector<std::int64_t> owed;
    try {
      owed = data_.uncutMomentIds(look);
    } catch (const std::exception&) {
      idle_.busy();
      break;
    }
    owedSeen = std::max(owedSeen, owed.size());
    // Batches walk the read list from both ends until they meet, so one read serves
    // as many batches as the time allows.
    std::size_t front = 0, back = owed.size();
    for (;;) {
      std::int64_t written = 0;
      Batch batch;
      const std::size_t frontEnd = std::min(back, front + std::min(back - front, offered(perRun_)));
      for (; front < frontEnd && written < newest; ++front) {
        if ((late = outOfTime(written))) break;
        if (cutOne(owed[front], batch)) ++written;
      }
      fromNewest += written;
      const std::size_t backEnd = late ? back : back - std::min(back - front, offered(perRun_ - written));
      for (; back > backEnd && written < perRun_; --back) {
        if ((late = outOfTime(written))) break;
        if (cutOne(owed[back - 1], batch)) ++written;
      }
      write(batch);
      total += written;
      full = written == perRun_;
      if (late || !full || !inTime()) {
        again = false;
        break;
      }
      if (front >= back) break;  // the list is used up with time to spare: read on
    }
  }
  owesMore_ = timed && (full || late);
  if (total > 0) {
    Trace::log("distil", [&] {
      return "slice cut run: " + std::to_string(fromNewest) + " newest + " + std::to_string(total - fromNewest) +
             " oldest of " + std::to_string(owedSeen) + (owedSeen >= static_cast<std::size_t>(look) ? "+" : "") +
             " owed" + (owesMore_ ? " (more owed)" : "");
    });
  }
}

void SliceCutChore::write(Batch& batch) {
  if (batch.empty()) return;
  const auto failures = data_.putMomentSlicesBatch(batch);
  // The batch says which moments it could not store: the lane stands only when none failed.
  constexpr std::string_view lane = "cutting screen text for search";
  if (failures.empty()) StoreLanes::succeeded(std::string(lane));
  else StoreLanes::failed(std::string(lane), failures.front().second);
  for (const auto& entry : batch) {
    const std::int64_t id = entry.first;
    const std::size_t slices = entry.second.size();
    const auto failed = std::find_if(failures.begin(), failures.end(), [&](const auto& f) { return f.first == id; });
    if (failed == failures.end()) {
      Trace::log("distil", [&] {
        return "cut moment " + std::to_string(id) + " \xE2\x80\x94 " + std::to_string(slices) + " slice(s)";
      });
    } else {
      Trace::log("distil", [&] {
        return "PERSIST FAILED \xE2\x80\x94 slice cut " + std::to_string(id) + ": " + failed->second;
      });
    }
  }
}

bool SliceCutChore::cutOne(std::int64_t id, Batch& batch) {
  std::optional<CleanText> clean;
  try {
    clean = data_.cleanText(id);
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
  batch.emplace_back(id, std::move(rows));
  return true;
}

}  // namespace quorvan::engine
