#include "QuorvanEngine/Distil/Chapters/ChapterTitleChore.h"

#include <algorithm>
#include <exception>
#include <set>

#include "QuorvanEngine/Distil/ExemplarEcho.h"
#include "QuorvanEngine/Distil/MinedTitleChecks.h"
#include "QuorvanEngine/StoreLanes.h"
#include "QuorvanEngine/Trace.h"
#include "QuorvanFoundations/Text.h"

namespace quorvan::engine {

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
  // Only a sweep looks again at titled chapters: those the store has marked since their
  // title's key last matched their members' names (every other titled chapter would be
  // passed over on its stored key). The list is read before any member, so a rename
  // during the sweep leaves its mark for the next one. Every run looks at the untitled.
  const auto rechecks = sweeps ? readOrEmpty(idle, [&] { return data_.chapterTitleRechecks(); })
                               : decltype(data_.chapterTitleRechecks()){};
  const auto untitled = readOrEmpty(idle, [&] { return data_.untitledSealedChapters(); });

  struct Candidate {
    const DistChapter* chapter;
    const ChapterTitleRecheck* recheck;  // titled chapters only
  };
  std::vector<Candidate> candidates;
  std::set<std::string> seen;
  const auto consider = [&](const DistChapter& c, const ChapterTitleRecheck* recheck) {
    const auto it = attempts_.find(c.id);
    if (c.sealed && (it == attempts_.end() ? 0 : it->second) < maxAttempts_ && seen.insert(c.id).second)
      candidates.push_back({&c, recheck});
  };
  for (const auto& r : rechecks) consider(r.chapter, &r);
  for (const auto& c : untitled) consider(c, nullptr);
  // Newest first, and among chapters of one start by id, as the store lists them.
  std::sort(candidates.begin(), candidates.end(), [](const Candidate& a, const Candidate& b) {
    if (a.chapter->start.seconds != b.chapter->start.seconds) return a.chapter->start.seconds > b.chapter->start.seconds;
    return a.chapter->id < b.chapter->id;
  });
  // The title still stands on these members: off the store's list, unless marked since.
  const auto settle = [&](const ChapterTitleRecheck* recheck) {
    if (!recheck) return;
    try {
      data_.settleChapterTitleRecheck(recheck->chapter.id, recheck->mark);
    } catch (const std::exception&) {
      idle.busy();
    }
  };

  std::int64_t calls = 0, held = 0;
  for (const Candidate& candidate : candidates) {
    if (calls >= perRun_) break;
    const DistChapter* chapter = candidate.chapter;
    const ChapterTitleRecheck* recheck = candidate.recheck;
    const bool titled = chapter->titleState.title() != nullptr;
    if (titled && !sweeps) continue;
    const auto members = readOrEmpty(idle, [&] { return data_.chapterMemberNames(chapter->id); });
    if (members.empty()) {
      if (titled) settle(recheck);
      continue;
    }
    const std::string key = memberNameKey(members);
    if (titled && recheck && recheck->key == key) {
      settle(recheck);
      continue;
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
      StoreLanes::tried("titling chapters", [&] { data_.titleChapter(id, title, key); });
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
