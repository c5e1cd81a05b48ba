#include "QuorvanEngine/Distil/Slices/SliceCutChore.h"

#include <exception>
#include <limits>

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

void SliceCutChore::cut() {
  // Four candidates per place, so moments still waiting for clean text do not starve the run.
  const std::int64_t look =
      perRun_ > std::numeric_limits<std::int64_t>::max() / 4 ? std::numeric_limits<std::int64_t>::max() : perRun_ * 4;
  std::vector<Moment> candidates;
  try {
    candidates = data_.uncutMoments(look);
  } catch (const std::exception&) {
    idle_.busy();
    return;
  }
  std::int64_t written = 0;
  for (const auto& m : candidates) {
    if (written >= perRun_) break;
    std::optional<CleanText> clean;
    try {
      clean = data_.cleanText(m.id);
    } catch (const std::exception&) {
      idle_.busy();
      continue;
    }
    if (!clean) continue;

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
        continue;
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
    ++written;
  }
}

}  // namespace quorvan::engine
