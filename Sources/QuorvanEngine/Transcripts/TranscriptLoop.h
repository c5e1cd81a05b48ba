// TranscriptLoop: the beat of the JSON-lines lane. Each tick polls the tailer, parses
// each file's new lines with the tool's line parser, drops messages older than the
// file's enrolment and hands the rest to the `apply` hook, which drops the lines another
// file stored already (by the agent's line id: a resumed session's copy), cuts batches
// and writes them (one moment per batch); the writing then hands the tailer's commit
// of the file, or its rollback when capture halted part-way, to the `commit` hook. A
// disabled loop neither polls nor writes, nor does one held for later (a hold the user
// did not choose: what is written meanwhile is read once it passes). The holds the
// user chose (see HoldSources) do not stop the polls: every line is judged by when it
// was written against the timeline of those holds (HeldLines, HoldTimeline), so a line
// inside one is passed over (counted by PausedAgentLines, never stored, the file's
// position moved past it) and one before or after it is stored, however late it is
// read. A delta is written whole unless a hold for later stops it.
//
// Exactly once: every batch is stored with the read position it completes (see
// TranscriptDeltaWrite), and the tailer resumes from the stored positions when the
// daemon starts. A halt that stops a delta after some of its batches were written
// rolls the delta back with that count, so re-reading it writes only the rest; a kill
// does the same through the stored count. Positions that no delta carries (a file
// enrolled, re-baselined or forgotten) are stored through `apply` after each poll,
// and the poll's start after them (see TranscriptTailer::resumeSince); a failed write
// of them is owed to the next poll's, and no start is kept meanwhile.
//
// tick(), the tailer and the `commit` closures run on one serial queue; `apply`
// closures run where the writer may touch the moment store. tick() never waits for them.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "QuorvanEngine/Capture/HaltSignal.h"
#include "QuorvanEngine/Capture/HoldTimeline.h"
#include "QuorvanEngine/Capture/TranscriptWriter.h"
#include "QuorvanEngine/Transcripts/TranscriptMessage.h"
#include "QuorvanEngine/Transcripts/TranscriptTailer.h"

namespace quorvan::engine {

class TranscriptLoop {
 public:
  using LineParser = std::function<std::optional<TranscriptMessage>(const std::string&)>;
  using TitleReader = std::function<std::optional<std::string>(const std::string&)>;
  using Hop = std::function<void(std::function<void()>)>;

  // "claude", "codex", "cursor" (the Cursor line is dated with the wall clock when parsed).
  static std::map<std::string, LineParser> shippedProfiles();
  // The same with the clock that dates Cursor lines (seconds since the epoch).
  static std::map<std::string, LineParser> shippedProfiles(std::function<double()> wallClock);
  static std::map<std::string, TitleReader> shippedTitles();
  static std::string placeholderTitle(const TranscriptFileRef& file);

  TranscriptLoop(std::shared_ptr<TranscriptTailer> tailer, std::shared_ptr<TranscriptWriter> writer, Hop apply,
                 Hop commit, std::shared_ptr<const HaltSignal> halt, bool enabled,
                 std::map<std::string, LineParser> profiles, std::map<std::string, TitleReader> titles);

  // When the user agreed to the terms (the receipt's time), read once at the first
  // tick: the first poll reads what open sessions gained since then.
  void agreedAt(std::function<std::optional<double>()> receiptTime) { agreedAt_ = std::move(receiptTime); }
  // The timeline of the holds the user chose, by which every line is judged. Set before
  // the first tick; without one, a chosen hold holds what was written since the poll
  // before (see HeldLines).
  void judgeBy(std::shared_ptr<const HoldTimeline> timeline) { timeline_ = std::move(timeline); }

  void tick();
  // A tick at a chosen hold's edge, `at`: what it reads was in the files by then (bar
  // the few milliseconds it takes to get here), so a line its agent does not date
  // (Cursor's) is taken as first seen just before the edge, on the side it was written.
  void tickAtEdge(double at);

  // Ticks that find the stored read positions unreadable before the lane goes on
  // without them (files enrolled afresh).
  static constexpr int resumeTries = 30;

 private:
  // Positions noted by polls whose store write failed: written again with the next
  // poll's, and until they are in, no poll's start is kept (a restart must not take
  // those files for ones it has seen). Touched only where `apply` runs.
  struct OwedNotes {
    std::map<std::string, TranscriptPosition> puts;
    std::set<std::string> drops;
  };

  bool keepsOut() const { return halt_ && halt_->keepsOut(); }
  bool defers() const { return halt_ && halt_->defers(); }
  bool resumeOnce();
  void poll(std::optional<double> seenBy);
  // Hands `delta` to `apply` to be passed over: its lines counted by hold, its end stored.
  void passOver(const TranscriptDelta& delta, std::array<std::vector<TranscriptMessage>, 3> held);
  void storeNotes();

  std::shared_ptr<TranscriptTailer> tailer_;
  std::shared_ptr<TranscriptWriter> writer_;
  Hop apply_;
  Hop commit_;
  std::shared_ptr<const HaltSignal> halt_;
  bool enabled_;
  std::shared_ptr<const HoldTimeline> timeline_;
  std::optional<double> lastPoll_;  // the start of the poll before (ticking queue): the bytes since are new
  std::map<std::string, LineParser> profiles_;
  std::map<std::string, TitleReader> titles_;
  bool resumed_ = false;  // the stored positions were handed to the tailer (ticking queue)
  int resumeFailures_ = 0;
  std::function<std::optional<double>()> agreedAt_;
  std::shared_ptr<OwedNotes> owed_ = std::make_shared<OwedNotes>();
};

}  // namespace quorvan::engine
