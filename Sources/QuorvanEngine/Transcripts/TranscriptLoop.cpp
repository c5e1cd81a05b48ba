#include "QuorvanEngine/Transcripts/TranscriptLoop.h"

#include <algorithm>
#include <chrono>

#include "QuorvanEngine/Refs/ClaudeSession.h"
#include "QuorvanEngine/Trace.h"
#include "QuorvanEngine/Transcripts/ClaudeTranscript.h"
#include "QuorvanEngine/Transcripts/CodexTranscript.h"
#include "QuorvanEngine/Transcripts/CursorAgentTranscript.h"
#include "QuorvanEngine/Transcripts/HeldLines.h"
#include "QuorvanEngine/Transcripts/PausedAgentLines.h"
#include "QuorvanEngine/Transcripts/TranscriptBatcher.h"
#include "QuorvanEngine/Transcripts/TranscriptDeltaWrite.h"

namespace quorvan::engine {

namespace {
void transcriptLoopLog(const std::function<std::string()>& message) { Trace::log("transcript", message); }

double wallSeconds() {
  return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}
}  // namespace

std::map<std::string, TranscriptLoop::LineParser> TranscriptLoop::shippedProfiles() {
  return shippedProfiles(wallSeconds);
}

std::map<std::string, TranscriptLoop::LineParser> TranscriptLoop::shippedProfiles(std::function<double()> wallClock) {
  return {{"claude", [](const std::string& l) { return ClaudeTranscript::message(l); }},
          {"codex", [](const std::string& l) { return CodexTranscript::message(l); }},
          {"cursor", [wallClock = std::move(wallClock)](const std::string& l) {
             return CursorAgentTranscript::message(l, Instant(wallClock()));
           }}};
}

std::map<std::string, TranscriptLoop::TitleReader> TranscriptLoop::shippedTitles() {
  return {{"claude", [](const std::string& head) { return ClaudeSession::title(head); }}};
}

std::string TranscriptLoop::placeholderTitle(const TranscriptFileRef& file) {
  std::string last;
  std::size_t start = 0;
  while (start <= file.path.size()) {
    std::size_t slash = file.path.find('/', start);
    std::size_t end = slash == std::string::npos ? file.path.size() : slash;
    if (end > start) last = file.path.substr(start, end - start);
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  if (last.empty()) last = file.sessionID;
  constexpr std::string_view ext = ".jsonl";
  if (last.size() >= ext.size() && last.compare(last.size() - ext.size(), ext.size(), ext) == 0)
    last.resize(last.size() - ext.size());
  return last;
}

TranscriptLoop::TranscriptLoop(std::shared_ptr<TranscriptTailer> tailer, std::shared_ptr<TranscriptWriter> writer,
                               Hop apply, Hop commit, std::shared_ptr<const HaltSignal> halt, bool enabled,
                               std::map<std::string, LineParser> profiles, std::map<std::string, TitleReader> titles)
    : tailer_(std::move(tailer)), writer_(std::move(writer)), apply_(std::move(apply)), commit_(std::move(commit)),
      halt_(std::move(halt)), enabled_(enabled), profiles_(std::move(profiles)), titles_(std::move(titles)) {}

bool TranscriptLoop::resumeOnce() {
  if (resumed_) return true;
  const auto& data = writer_->store().data();
  if (!data) {
    resumed_ = true;
    return true;
  }
  try {
    auto positions = data->transcriptPositions();
    std::optional<double> since;
    if (auto stored = data->setting(std::string(TranscriptPosition::filesLastPollKey)))
      since = TranscriptPosition::parsePoll(*stored);
    tailer_->resume(positions);
    if (since) tailer_->resumeSince(*since);
    lastPoll_ = since;
    if (agreedAt_) {
      if (auto at = agreedAt_()) {
        std::set<std::string> dated;
        for (const auto& [tool, parser] : profiles_)
          if (tool != "cursor") dated.insert(tool);  // Cursor's lines are dated when read
        tailer_->resumeAgreed(*at, std::move(dated));
      }
    }
  } catch (const std::exception& e) {
    // Going on without them would enrol every file at its end and lose what was
    // written while the daemon was down: the next ticks try again, for a while.
    if (++resumeFailures_ < resumeTries) {
      transcriptLoopLog([&] {
        return std::string("stored read positions unreadable (try ") + std::to_string(resumeFailures_) + " of " +
               std::to_string(resumeTries) + ") — not polling yet: " + e.what();
      });
      return false;
    }
    transcriptLoopLog([&] { return std::string("stored read positions unreadable — files enrolled afresh: ") + e.what(); });
  }
  resumed_ = true;
  return true;
}

void TranscriptLoop::storeNotes() {
  auto notes = tailer_->takeNotes();
  auto drops = tailer_->takeDrops();
  // The poll's start is kept after the positions it noted, so that a restart never
  // takes a file this poll enrolled for one born while the daemon was down.
  const auto polled = tailer_->lastPollStart();
  apply_([writer = writer_, owed = owed_, notes = std::move(notes), drops = std::move(drops), polled] {
    for (const auto& n : notes) {
      owed->drops.erase(n.key);
      owed->puts[n.key] = n;
    }
    for (const auto& d : drops) {
      owed->puts.erase(d);
      owed->drops.insert(d);
    }
    std::vector<TranscriptPosition> puts;
    for (const auto& [key, p] : owed->puts) puts.push_back(p);
    const std::vector<std::string> dropping(owed->drops.begin(), owed->drops.end());
    if (!writer->store().putTranscriptPositions(puts, dropping)) return;  // owed to the next poll's write
    owed->puts.clear();
    owed->drops.clear();
    if (polled)
      writer->store().putSetting(std::string(TranscriptPosition::filesLastPollKey), TranscriptPosition::pollText(*polled));
  });
}

namespace {
// Counts the held lines as the writing would have kept them: a line stored already (a
// resumed session's copy, or this file's own before a rewrite) was not written in the
// hold. Where the store is.
void countHeld(TranscriptWriter& writer, const TranscriptFileRef& file,
               std::array<std::vector<TranscriptMessage>, 3> held, const std::string& who) {
  for (std::size_t s = 0; s < held.size(); ++s) {
    if (held[s].empty()) continue;
    const auto fresh = writer.withoutStoredCopies(file, std::move(held[s]), true);
    PausedAgentLines::passedOver(HeldLines::lines(fresh), who, static_cast<ChosenHold>(s));
  }
}
}  // namespace

void TranscriptLoop::passOver(const TranscriptDelta& delta, std::array<std::vector<TranscriptMessage>, 3> held) {
  const TranscriptDeltaWrite span{delta.file.path, delta.startAt, delta.endAt,
                                  delta.file.tool + ":" + delta.file.sessionID};
  apply_([tailer = tailer_, writer = writer_, commit = commit_, owed = owed_, file = delta.file,
          held = std::move(held), span]() mutable {
    owed->puts.erase(span.key);
    countHeld(*writer, file, std::move(held), span.who);
    // Past them for good: a restart reads on from their end too. A position the store
    // did not take is written again with the next poll's notes.
    const TranscriptPosition end{span.key, span.endAt, 0};
    if (!writer->store().putTranscriptPositions({end}, {})) owed->puts[span.key] = end;
    commit([tailer, path = file.path] { tailer->commit(path); });
  });
}

void TranscriptLoop::tick() { poll(std::nullopt); }

void TranscriptLoop::tickAtEdge(double at) {
  // A thousandth of a second before: an interval holds from its first instant.
  poll(at - 0.001);
}

void TranscriptLoop::poll(std::optional<double> seenBy) {
  if (!enabled_) return;
  // A hold the user did not choose leaves the files where they are, to be read once it
  // passes. One the user chose is read through: each line is judged by when it was
  // written (HeldLines), so what its hold covers is passed over for good and what was
  // written before or after it is stored, however late the poll reads it.
  if (defers()) return;
  if (!resumeOnce()) return;
  const bool heldNow = keepsOut();
  auto deltas = tailer_->poll();
  const double polled = tailer_->lastPollStart().value_or(wallSeconds());
  const double seenAt = seenBy ? std::min(*seenBy, polled) : polled;
  const std::optional<double> seenAfter = lastPoll_;
  lastPoll_ = polled;
  storeNotes();
  for (std::size_t d = 0; d < deltas.size(); ++d) {
    const TranscriptDelta& delta = deltas[d];
    const std::string& path = delta.file.path;
    const std::string who = delta.file.tool + ":" + delta.file.sessionID;
    if (defers()) {
      for (std::size_t r = d; r < deltas.size(); ++r) tailer_->rollback(deltas[r].file.path, deltas[r].alreadyWritten);
      return;
    }
    auto parser = profiles_.find(delta.file.tool);
    if (parser == profiles_.end()) {
      tailer_->commit(path);
      continue;
    }
    std::vector<TranscriptMessage> kept;
    std::size_t dropped = 0;
    for (std::size_t i = 0; i < delta.lines.size(); ++i) {
      auto m = parser->second(delta.lines[i]);
      if (!m) continue;
      // Only what the file held when it began to be followed can be history; a line
      // appended since is new even when the clock that dated it was set back.
      if (i < delta.datedLines && m->at < delta.backdateFloor) {
        ++dropped;
        continue;
      }
      kept.push_back(std::move(*m));
    }
    if (dropped > 0)
      transcriptLoopLog([&] {
        return "backdate floor dropped " + std::to_string(dropped) + " record(s) from " + who +
               " — older than enrollment (resumed-session history copy)";
      });
    // Cursor's lines carry no time of their own: the moment they were seen judges them.
    auto judged = HeldLines::split(std::move(kept), timeline_.get(), heldNow, seenAfter, seenAt,
                                   delta.file.tool != CursorAgentTranscript::tool);
    if (judged.kept.empty()) {
      passOver(delta, std::move(judged.held));
      continue;
    }
    kept = std::move(judged.kept);
    const bool anyLine = std::any_of(kept.begin(), kept.end(), [](const TranscriptMessage& m) { return m.rendered(); });

    const std::string title = placeholderTitle(delta.file);
    std::optional<std::string> chatTitle;
    if (auto t = titles_.find(delta.file.tool); t != titles_.end() && anyLine) {
      std::string joinedLines;
      for (std::size_t i = 0; i < delta.lines.size(); ++i) {
        if (i) joinedLines += '\n';
        joinedLines += delta.lines[i];
      }
      chatTitle = t->second(joinedLines);
    }
    if (!chatTitle) chatTitle = delta.file.title;
    // A resumed session's first question is its conversation's, copied lines or not.
    std::optional<std::string> firstQuestion;
    if (!chatTitle && delta.fromStart) firstQuestion = writer_->firstQuestion(kept);
    const TranscriptDeltaWrite span{path, delta.startAt, delta.endAt, who};
    // A file read again after a rewrite holds lines stored before it: those are known
    // by their ids (this file's own included), so the count of batches stored does not
    // apply (the batches are cut from what is left). A restart in the middle reads the
    // delta again whole: a line twice rather than none.
    const bool rewritten = delta.rewritten;
    const std::int64_t alreadyWritten = rewritten ? 0 : delta.alreadyWritten;

    apply_([tailer = tailer_, writer = writer_, commit = commit_, halt = halt_, owed = owed_, file = delta.file, title,
            chatTitle, firstQuestion, kept = std::move(kept), held = std::move(judged.held), alreadyWritten, rewritten,
            span]() mutable {
      // The position this delta stores is newer than any owed enrolment note of its file.
      owed->puts.erase(span.key);
      // The copies are known only where the store is: here. A file's own lines never
      // count as copies, so the same bytes read again cut the same batches.
      auto batches = TranscriptBatcher::batches(writer->withoutStoredCopies(file, std::move(kept), rewritten),
                                                TranscriptBatcher::laneLimit);
      // Batches stored before a halt or a restart come first and identically, because
      // the same bytes are read again from the same position.
      const std::size_t skip =
          std::min(batches.size(), static_cast<std::size_t>(std::max<std::int64_t>(alreadyWritten, 0)));
      const std::vector<TranscriptBatch> remaining(batches.begin() + static_cast<std::ptrdiff_t>(skip), batches.end());
      const auto dwells = TranscriptWriter::pollDwells(remaining);
      const std::size_t done = span.run(
          skip, batches.size(), halt.get(),
          [&](std::size_t i, TranscriptPosition position) {
            if (rewritten) position.batchesDone = 0;
            writer->write(batches[i], file, title, chatTitle, file.path, dwells[i - skip],
                          i == 0 ? firstQuestion : std::nullopt, position);
          },
          [&](const TranscriptPosition& position) { writer->store().putTranscriptPositions({position}, {}); });
      if (done < batches.size()) {
        commit([tailer, path = file.path, done] { tailer->rollback(path, static_cast<std::int64_t>(done)); });
        return;
      }
      // Counted once the delta is done: one rolled back is judged again when re-read.
      countHeld(*writer, file, std::move(held), span.who);
      commit([tailer, path = file.path] { tailer->commit(path); });
    });
  }
}

}  // namespace quorvan::engine
