#include "QuorvanEngine/Distil/Chapters/ChapterTitleChore.h"

#include <algorithm>
#include <exception>

#include "QuorvanEngine/Distil/ExemplarEcho.h"
#include "QuorvanEngine/Distil/MinedTitleChecks.h"
#include "QuorvanEngine/Trace.h"
#include "QuorvanFoundations/Text.h"

namespace quorvan::engine {

namespace {
// A failed read counts as an empty result, and the run is then not idle.
template <class F>
auto orEmpty(IdleStamp& idle, F&& read) -> decltype(read()) {
  try {
    return read();
  } catch (const std::exception&) {
    idle.busy();
    return {};
  }
}
}  // namespace

ChapterTitleChore::ChapterTitleChore(DataStore& data, const ChapterTitleModel& model, DelegateList delegates,
                                     std::int64_t perRun, std::int64_t maxAttempts, std::int64_t sweepEvery,
                                     std::function<bool()> modelReady)
    : data_(data),
      model_(model),
      delegates_(std::move(delegates)),
      perRun_(perRun),
      maxAttempts_(maxAttempts),
      sweepEvery_(sweepEvery < 1 ? 1 : sweepEvery),
      modelReady_(std::move(modelReady)) {}

void ChapterTitleChore::run() {
  if (!modelReady_()) {
    Trace::log("distil", [] { return std::string("chapter titling held \xE2\x80\x94 model not ready"); });
    return;
  }
  ++tick_;
  const bool sweeps = tick_ % sweepEvery_ == 0;
  // A sweep looks at titled chapters too, so only an idle sweep vouches for the next sweep.
  IdleStamp& idle = sweeps ? sweepIdle_ : idle_;
  if (idle.skip(data_)) return;
  reduce(sweeps, idle);
  idle.finish(data_);
  if (sweeps) idle_ = sweepIdle_;
}

void ChapterTitleChore::reduce(bool sweeps, IdleStamp& idle) {
  // Only a sweep looks again at titled chapters (and so at their stored keys); the
  // usual run needs the untitled ones.
  const auto keys = sweeps ? orEmpty(idle, [&] { return data_.chapterTitleKeys(); })
                           : decltype(data_.chapterTitleKeys()){};
  const auto all = orEmpty(idle, [&] { return sweeps ? data_.chapters() : data_.untitledSealedChapters(); });

  std::vector<const DistChapter*> candidates;
  for (const auto& c : all) {
    const auto it = attempts_.find(c.id);
    if (c.sealed && (it == attempts_.end() ? 0 : it->second) < maxAttempts_) candidates.push_back(&c);
  }
  std::stable_sort(candidates.begin(), candidates.end(),
                   [](const DistChapter* a, const DistChapter* b) { return a->start.seconds > b->start.seconds; });

  std::int64_t calls = 0, held = 0;
  for (const DistChapter* chapter : candidates) {
    if (calls >= perRun_) break;
    const bool titled = chapter->titleState.title() != nullptr;
    if (titled && !sweeps) continue;
    const auto members = orEmpty(idle, [&] { return data_.chapterMemberNames(chapter->id); });
    if (members.empty()) continue;
    const std::string key = memberNameKey(members);
    if (titled) {
      const auto stored = keys.find(chapter->id);
      if (stored != keys.end() && stored->second == key) continue;
    }
    std::int64_t pending = 0;
    try {
      pending = data_.pendingMineCount(chapter->id, heldFloorSeconds, delegates_, MinedTitleChore::skipApps());
    } catch (const std::exception&) {
      idle.busy();
      pending = 0;
    }
    if (pending > 0) {
      idle.busy();  // keeps its trace line on every run until the miner is done
      ++held;
      continue;
    }
    const auto blind = std::count_if(members.begin(), members.end(),
                                     [](const MemberName& m) { return isBlind(m.name, m.app); });
    if (static_cast<std::int64_t>(members.size()) < 2 * blind) continue;
    const auto lines = evidenceLines(members, evidenceCap);
    if (lines.empty()) continue;

    ++calls;
    idle.busy();
    std::optional<std::string> answer;
    try {
      answer = model_.title(lines);
    } catch (const std::exception&) {
      answer.reset();
    }
    const std::string title = answer ? std::string(text::trimmed(*answer, text::Trim::whiteSpace)) : std::string();
    const std::string& id = chapter->id;
    if (!answer || !ChapterTitler::defaultSane(title)) {
      const auto n = ++attempts_[id];
      Trace::log("distil", [&] {
        return "title still pending for " + id + " (attempt " + std::to_string(n) + "/" + std::to_string(maxAttempts_) +
               ")";
      });
      continue;
    }
    std::string evidence;
    for (std::size_t i = 0; i < lines.size(); ++i) evidence += (i ? "\n" : "") + lines[i];
    if (ExemplarEcho::isRejectedEcho(title, evidence)) {
      const auto n = ++attempts_[id];
      Trace::log("distil", [&] {
        return "exemplar-echo rejected for " + id + ": \"" + title + "\" (attempt " + std::to_string(n) + "/" +
               std::to_string(maxAttempts_) + ")";
      });
      continue;
    }
    try {
      data_.titleChapter(id, title, key);
      Trace::log("distil", [&] { return "reduced " + id + ": \"" + title + "\""; });
    } catch (const std::exception& e) {
      const std::string what = e.what();
      Trace::log("distil", [&] { return "PERSIST FAILED \xE2\x80\x94 title for " + id + ": " + what; });
    }
  }
  if (held > 0) {
    Trace::log("distil", [&] {
      return "reduce held for " + std::to_string(held) +
             " chapter(s) \xE2\x80\x94 members pending-mine (the miner owes them names)";
    });
  }
}

}  // namespace quorvan::engine
