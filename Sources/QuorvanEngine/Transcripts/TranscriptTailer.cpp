#include "QuorvanEngine/Transcripts/TranscriptTailer.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "QuorvanEngine/Trace.h"
#include "QuorvanFoundations/Text.h"

namespace quorvan::engine {

namespace {

void transcriptTailerLog(const std::function<std::string()>& message) { Trace::log("transcript", message); }
std::string name(const TranscriptFileRef& r) { return r.tool + ":" + r.sessionID; }
bool blankByte(char c) { return c == ' ' || c == '\t' || c == '\r'; }
constexpr double youngFileSeconds = 120;
constexpr double drainedSubagentSeconds = 172800;
constexpr double backdateSeconds = 120;

}  // namespace

TranscriptTailer::TranscriptTailer(std::shared_ptr<TranscriptSource> source, std::int64_t readLimit,
                                   std::int64_t rereadBytesPerPoll, std::optional<TranscriptExclusions> exclusions,
                                   std::function<double()> clock, std::size_t readsPerPoll)
    : source_(std::move(source)), clock_(std::move(clock)), readLimit_(readLimit),
      rereadBytesPerPoll_(rereadBytesPerPoll), readsPerPoll_(std::max<std::size_t>(readsPerPoll, 1)),
      exclusions_(std::move(exclusions)) {}

void TranscriptTailer::resume(const std::vector<TranscriptPosition>& stored) {
  for (const auto& p : stored)
    if (!p.key.starts_with(TranscriptPosition::sqlitePrefix)) resume_[p.key] = p;
}

void TranscriptTailer::resumeSince(double lastPollStart) { since_ = lastPollStart; }

void TranscriptTailer::resumeAgreed(double agreedAt, std::set<std::string> dated) {
  agreedAt_ = agreedAt;
  datedTools_ = std::move(dated);
}

std::vector<TranscriptPosition> TranscriptTailer::takeNotes() { return std::exchange(notes_, {}); }
std::vector<std::string> TranscriptTailer::takeDrops() { return std::exchange(drops_, {}); }

void TranscriptTailer::note(const std::string& path, std::int64_t offset, std::uint64_t inode) {
  notes_.push_back(TranscriptPosition{path, TranscriptPosition::fileAt(offset, inode), 0});
}

std::optional<std::string> TranscriptTailer::witnessAt(const std::string& path, std::int64_t offset) {
  const auto n = std::min<std::int64_t>(offset, static_cast<std::int64_t>(rewriteWitnessBytes));
  if (n <= 0) return std::string();
  auto bytes = source_->read(path, offset - n, n);
  if (!bytes || static_cast<std::int64_t>(bytes->size()) != n) return std::nullopt;
  return bytes;
}

std::vector<TranscriptDelta> TranscriptTailer::poll() {
  const bool first = !firstPollAt_;
  lastPollStart_ = clock_();
  if (!firstPollAt_) firstPollAt_ = lastPollStart_;
  std::int64_t budget = rereadBytesPerPoll_;

  std::set<std::string> skip;
  if (exclusions_) {
    std::set<std::string> tools = source_->discoveryTools();
    for (const auto& [path, memo] : memos_) tools.insert(memo.ref.tool);
    for (const auto& t : tools)
      if (exclusions_->silences(t)) skip.insert(t);
    for (const auto& t : skip) silencedAt_[t] = clock_();
  }

  std::map<std::string, TranscriptFileRef> byPath;
  std::vector<std::string> order;
  for (auto& ref : source_->files(skip)) {
    std::string path = ref.path;
    if (byPath.emplace(path, std::move(ref)).second) order.push_back(std::move(path));
  }
  for (const auto& [path, memo] : memos_)  // ascending by path
    if (byPath.emplace(path, memo.ref).second) order.push_back(path);
  for (const auto& [path, ref] : rereads_)
    if (byPath.emplace(path, ref).second) order.push_back(path);

  // Newest first: with thousands of files waiting, the session that just spoke is read
  // in this poll; the reads past the poll's share are left to the next polls (their
  // stamps stay stale, so they are read then).
  std::map<std::string, std::optional<TranscriptFileStamp>> stamps;
  for (const auto& path : order) stamps.emplace(path, source_->stamp(path));
  const auto newer = [&](const std::string& a, const std::string& b) {
    const auto& sa = stamps.at(a);
    const auto& sb = stamps.at(b);
    if (!sa || !sb) return sa.has_value() && !sb.has_value();
    return std::pair(sa->mtimeSec, sa->mtimeNsec) > std::pair(sb->mtimeSec, sb->mtimeNsec);
  };
  std::stable_sort(order.begin(), order.end(), newer);
  readsLeft_ = readsPerPoll_;
  std::vector<TranscriptDelta> out;
  for (const auto& path : order) pollFile(path, byPath.at(path), stamps.at(path), budget, out);
  if (first) {
    // Stored positions of files that are gone, or untouched for longer than a listing
    // looks back, are forgotten. Any other file keeps its position until it is listed
    // (one that could not be stamped or listed just now): forgetting it would enrol the
    // file at its end and lose what it gained meanwhile.
    constexpr double lookBack = Config::Transcripts::enrollmentWindowSeconds;
    for (auto it = resume_.begin(); it != resume_.end();) {
      const bool listed = byPath.count(it->first) > 0;
      const auto there = listed ? std::nullopt : source_->stamp(it->first);
      if (listed || (there && *lastPollStart_ - static_cast<double>(there->mtimeSec) <= lookBack)) {
        ++it;
        continue;
      }
      drops_.push_back(it->first);
      it = resume_.erase(it);
    }
  }
  return out;
}

void TranscriptTailer::pollFile(const std::string& path, const TranscriptFileRef& ref,
                                const std::optional<TranscriptFileStamp>& stamp, std::int64_t& budget,
                                std::vector<TranscriptDelta>& out) {
  if (exclusions_ && exclusions_->silences(ref.tool)) {
    if (silencedLogged_.insert(ref.tool).second)
      transcriptTailerLog([&] { return "SILENCED " + ref.tool + " — an exclusion rule names this tool; its transcripts are not read (R9)"; });
    // What the tool writes while silenced is skipped for good: its files are forgotten
    // now, and once the silence lifts they are enrolled again at their end, as files
    // that hold history (see `silencedAt_`).
    silencedAt_[ref.tool] = clock_();
    rereads_.erase(path);
    const bool known = memos_.erase(path) > 0;
    if (known || resume_.erase(path) > 0) {
      drops_.push_back(path);
      transcriptTailerLog([&] { return "forgetting " + name(ref) + " — silenced; lines written meanwhile will never be read"; });
    }
    return;
  }
  silencedLogged_.erase(ref.tool);
  if (pending_.count(path)) return;

  auto known = memos_.find(path);
  if (!stamp) {
    if (known == memos_.end()) return;
    Memo& m = known->second;
    m.misses += 1;
    if (m.misses < 3) {
      transcriptTailerLog([&] { return "stat failed " + name(ref) + " (" + std::to_string(m.misses) + "/3) — memo held"; });
    } else {
      const std::int64_t misses = m.misses;
      memos_.erase(known);
      drops_.push_back(path);
      transcriptTailerLog([&] { return "forgetting " + name(ref) + " — " + std::to_string(misses) + " consecutive stat failures"; });
    }
    return;
  }

  if (known == memos_.end()) {
    const bool handedBack = rereads_.erase(path) > 0;
    if (auto stored = resume_.find(path); stored != resume_.end()) {
      const auto at = TranscriptPosition::parseFileAt(stored->second.at);
      const std::int64_t done = stored->second.batchesDone;
      resume_.erase(stored);
      if (at && at->inode == stamp->inode && at->offset <= stamp->size) {
        // Lines written after this position (while the daemon was down) are new: no
        // backdate floor applies to them.
        Memo m{.ref = ref, .offset = at->offset, .stamp = TranscriptFileStamp{.inode = stamp->inode, .birthSec = stamp->birthSec},
               .enrolledAt = 0};
        m.lineStart = at->offset;
        m.alreadyWritten = done;
        m.rereading = handedBack;
        m.seenSize = stamp->size;
        m.readAt = clock_();
        m.witness = witnessAt(path, at->offset).value_or(std::string());
        // Agreed again since the last poll (the receipt had gone): what the file got
        // before the agreement was written while nothing was to be recorded.
        if (agreedAt_ && (!since_ || *agreedAt_ > *since_) && datedTools_.count(ref.tool) > 0) m.floor = *agreedAt_;
        known = memos_.emplace(path, m).first;
        transcriptTailerLog([&] {
          return "resumed " + name(ref) + " at its stored position " + std::to_string(at->offset) + " of " +
                 std::to_string(stamp->size) + "B" + (done > 0 ? " (" + std::to_string(done) + " batches stored)" : "");
        });
      } else {
        transcriptTailerLog([&] { return "stored position of " + name(ref) + " no longer fits the file (replaced or cut) — enrolled afresh"; });
      }
    }
  }
  if (known == memos_.end()) {
    const double now = clock_();
    const std::string sub = ref.parent ? " (subagent of " + *ref.parent + ")" : "";
    const double sinceModified = now - static_cast<double>(stamp->mtimeSec);
    const double sinceBorn = now - static_cast<double>(stamp->birthSec);
    Memo m{.ref = ref, .enrolledAt = now};
    // A file born before its tool's silence ended may hold lines written while silenced.
    const auto silenced = silencedAt_.find(ref.tool);
    const bool bornSilenced =
        silenced != silencedAt_.end() && static_cast<double>(stamp->birthSec) <= std::ceil(silenced->second);
    const bool young = sinceModified >= 0 && sinceModified <= youngFileSeconds && sinceBorn >= 0 &&
                       sinceBorn <= youngFileSeconds && static_cast<double>(stamp->birthSec) >= *firstPollAt_ - 60;
    // Born while the daemon was down: the previous run's last poll listed every file
    // born before it, so a file born since (a birth time is whole seconds), and before
    // this run first looked, is new. A file born later is judged by its age as ever (a
    // resumed session's copy of its history must keep its floor), and a file whose
    // birth time is unknown (0) is never taken for one.
    const auto birth = static_cast<double>(stamp->birthSec);
    const bool bornWhileDown = since_ && stamp->birthSec > 0 && birth >= std::floor(*since_) - 1 &&
                               birth <= std::ceil(*firstPollAt_) && sinceBorn >= 0;
    // The terms agreed since this lane last polled: nothing written before the
    // agreement is stored, and a file modified since then, with lines that carry
    // their own time, is read from its start for what it gained after it.
    const bool agreedLately = agreedAt_ && (!since_ || *agreedAt_ > *since_);
    const bool agreedSince = !young && !bornWhileDown && agreedLately && datedTools_.count(ref.tool) > 0 &&
                             static_cast<double>(stamp->mtimeSec) >= std::floor(*agreedAt_);
    if (!bornSilenced && (young || bornWhileDown || agreedSince)) {
      if (bornWhileDown) m.enrolledAt = std::min(now, *since_);
      if (agreedLately) m.floor = std::max(*agreedAt_, m.enrolledAt - backdateSeconds);
      m.offset = ref.ownHistoryStart;
      m.lineStart = m.offset;
      m.stamp = TranscriptFileStamp{.inode = stamp->inode, .birthSec = stamp->birthSec};
      m.seenSize = stamp->size;
      m.readAt = now;
      m.witness = witnessAt(path, m.offset).value_or(std::string());
      known = memos_.emplace(path, m).first;
      note(path, m.offset, stamp->inode);
      transcriptTailerLog([&] {
        return "enrolled " + name(ref) + sub + " at ZERO (" + std::to_string(stamp->size) + "B, born " +
               std::to_string(static_cast<std::int64_t>(sinceBorn)) + "s ago) — " +
               (young           ? "a file this young has no history to refuse (fast-finisher ruling)"
                : bornWhileDown ? "born while the daemon was down, after its last poll: every line is new"
                                : "written to since the terms were agreed: its lines from then on are new");
      });
    } else {
      m.offset = stamp->size;
      m.lineStart = m.offset;
      m.stamp = *stamp;
      m.seenSize = stamp->size;
      m.readAt = now;
      m.witness = witnessAt(path, m.offset).value_or(std::string());
      memos_.emplace(path, m);
      note(path, m.offset, stamp->inode);
      transcriptTailerLog([&] {
        return "enrolled " + name(ref) + sub + " at EOF (" + std::to_string(stamp->size) +
               "B) — history not emitted (live-tail law)";
      });
      return;
    }
  }

  const double now = clock_();
  Memo work = known->second;
  work.ref = ref;
  work.misses = 0;
  work.enrolledAt = std::min(now, work.enrolledAt);

  if (ref.tool == "claude" && ref.parent && work.offset >= stamp->size &&
      now - static_cast<double>(stamp->mtimeSec) > drainedSubagentSeconds) {
    memos_.erase(known);
    drops_.push_back(path);
    transcriptTailerLog([&] {
      return "evicted " + name(ref) +
             " — a drained subagent transcript outside the enrollment window; write-once files do not wake (law 8)";
    });
    return;
  }
  if (*stamp == work.stamp) {
    known->second = work;
    return;
  }
  if (readsLeft_ == 0) {  // this poll's share is spent: read by the next one
    known->second = work;
    return;
  }
  std::optional<std::string> reason;
  if (stamp->inode != work.stamp.inode) {
    reason = "inode " + std::to_string(work.stamp.inode) + " → " + std::to_string(stamp->inode) + " (atomic replace)";
  } else if (stamp->size < work.offset) {
    reason = "offset " + std::to_string(work.offset) + " past size " + std::to_string(stamp->size) + " (truncation)";
  } else if (!work.witness.empty()) {
    // Grown or the same size: an append leaves the bytes before the read position as
    // they were read; a rewrite in place (truncated and written again) does not.
    readsLeft_ -= 1;
    const auto before = static_cast<std::int64_t>(work.witness.size());
    auto current = source_->read(path, work.offset - before, before);
    if (!current) {
      transcriptTailerLog([&] {
        return "read failed " + name(ref) + " at offset " + std::to_string(work.offset) + " — poll skipped, offset held";
      });
      known->second = work;
      return;
    }
    if (*current != work.witness)
      reason = "the " + std::to_string(before) + "B before offset " + std::to_string(work.offset) +
               " changed (rewritten in place, " + std::to_string(stamp->size) + "B now)";
  }
  if (reason) {
    // Read again from the start: what the file holds now may be new in any part of it.
    // The lines stored before the rewrite are known to the consumer (the delta says
    // `rewritten`), and a line dated before this file was last read is either stored
    // already or history from before it was followed (the backdate floor).
    rebaselines_ += 1;
    transcriptTailerLog([&] {
      return "RE-BASELINE " + name(ref) + " — " + *reason +
             "; reading it again from its start, the lines stored already kept once";
    });
    const std::int64_t start = ref.ownHistoryStart <= stamp->size ? std::max<std::int64_t>(ref.ownHistoryStart, 0) : 0;
    const double floor = std::max(work.floor.value_or(work.enrolledAt - backdateSeconds), work.readAt - backdateSeconds);
    Memo fresh{.ref = ref, .offset = start,
               .stamp = TranscriptFileStamp{.inode = stamp->inode, .birthSec = stamp->birthSec},
               .enrolledAt = work.enrolledAt};
    fresh.lineStart = start;
    fresh.floor = floor;
    fresh.seenSize = stamp->size;
    // What was read before the rewrite may come back in pieces: a writer that empties
    // the file and writes it again can be seen by a poll in between, the file empty or
    // half written. Every byte up to where reading had come is a place a stored line
    // may return to, so the deltas stay marked `rewritten` until reading passes it.
    fresh.rewrittenUntil = std::max(stamp->size, work.offset);
    fresh.rewritten = true;
    fresh.readAt = work.readAt;
    fresh.witness = start > 0 ? witnessAt(path, start).value_or(std::string()) : std::string();
    note(path, start, stamp->inode);
    work = fresh;
    known->second = work;
  }

  std::int64_t limit = readLimit_;
  if (work.rereading) {
    if (budget < 1) {
      known->second = work;
      return;
    }
    limit = std::min(budget, readLimit_);
  }
  if (work.skippingLine && !work.rereading) {
    // Inside a line too long to keep: its bytes are passed over in this poll, up to a
    // bound, not one read limit a poll, so the lines after a huge line wait only as long
    // as reading it takes. The read below starts at the line feed that ends it.
    std::int64_t passed = 0;
    while (work.offset < stamp->size && passed < skipBytesPerPoll) {
      auto chunk = source_->read(path, work.offset, readLimit_);
      if (!chunk || chunk->empty()) break;
      const auto nl = chunk->find('\n');
      const std::string_view over = std::string_view(*chunk).substr(0, nl == std::string::npos ? chunk->size() : nl);
      work.offset += static_cast<std::int64_t>(over.size());
      passed += static_cast<std::int64_t>(over.size());
      work.witness.append(over.substr(over.size() - std::min(over.size(), rewriteWitnessBytes)));
      if (work.witness.size() > rewriteWitnessBytes) work.witness.erase(0, work.witness.size() - rewriteWitnessBytes);
      if (nl != std::string::npos) break;
    }
  }
  auto bytes = source_->read(path, work.offset, limit);
  if (!bytes) {
    transcriptTailerLog([&] {
      return "read failed " + name(ref) + " at offset " + std::to_string(work.offset) + " — poll skipped, offset held";
    });
    known->second = work;
    return;
  }
  reads_ += 1;
  readsLeft_ -= std::min<std::size_t>(readsLeft_, 1);
  work.readAt = now;
  const bool rewritten = work.rewritten;
  const auto n = static_cast<std::int64_t>(bytes->size());
  if (work.rereading) budget -= n;
  const std::int64_t oldOffset = work.offset;
  const std::int64_t startLine = work.lineStart;
  const bool startedSkipping = work.skippingLine;
  const std::int64_t newOffset = oldOffset + n;
  if (newOffset >= stamp->size) {
    work.stamp = *stamp;
    work.rereading = false;
  }
  if (newOffset >= work.rewrittenUntil) work.rewritten = false;
  if (n >= static_cast<std::int64_t>(rewriteWitnessBytes)) {
    work.witness.assign(bytes->end() - static_cast<std::ptrdiff_t>(rewriteWitnessBytes), bytes->end());
  } else {
    work.witness.append(*bytes);
    if (work.witness.size() > rewriteWitnessBytes) work.witness.erase(0, work.witness.size() - rewriteWitnessBytes);
  }

  // Lines are cut from the new bytes only: the carry holds no line feed, so it is never
  // scanned again, and it never grows past the read limit.
  std::vector<std::string> lines;
  std::size_t datedLines = 0;
  const std::string_view fresh(*bytes);
  std::size_t start = 0;
  const auto keep = [&](std::string line) {
    // A line whose end was in the file when following began is judged by its date.
    if (work.lineStart <= work.seenSize) datedLines = lines.size() + 1;
    lines.push_back(std::move(line));
  };
  const auto take = [&](std::string_view line) {
    if (std::all_of(line.begin(), line.end(), blankByte)) return;
    if (!text::isValidUtf8(line)) {
      // An agent that wrote one Latin-1 byte (a pasted file, an old terminal) still said
      // the rest: the line is kept with that byte read as the character it most likely is.
      // Mending widens each stray byte to two, so the mended line meets the limit again.
      std::string mended = text::latin1Mended(line);
      if (static_cast<std::int64_t>(mended.size()) > readLimit_) {
        transcriptTailerLog([&] {
          return "over-long line dropped " + name(ref) + " — " + std::to_string(mended.size()) +
                 "B once its stray bytes are read as Latin-1, more than the " + std::to_string(readLimit_) +
                 "B a line may hold";
        });
        return;
      }
      mendedLines_ += 1;
      transcriptTailerLog([&] {
        return "line mended " + name(ref) + " — " + std::to_string(line.size()) +
               "B not valid UTF-8, its stray bytes read as Latin-1";
      });
      keep(std::move(mended));
      return;
    }
    keep(std::string(line));
  };
  for (std::size_t nl; (nl = fresh.find('\n', start)) != std::string_view::npos; start = nl + 1) {
    const std::string_view piece = fresh.substr(start, nl - start);
    work.lineStart = oldOffset + static_cast<std::int64_t>(nl) + 1;
    if (work.skippingLine) {  // the end of an over-long line: dropped with it
      work.skippingLine = false;
      transcriptTailerLog([&] { return "over-long line skipped " + name(ref) + " — its end reached at offset " +
                       std::to_string(oldOffset + static_cast<std::int64_t>(nl) + 1); });
    } else if (!work.carry.empty()) {
      if (static_cast<std::int64_t>(work.carry.size() + piece.size()) > readLimit_) {
        transcriptTailerLog([&] {
          return "over-long line dropped " + name(ref) + " — " + std::to_string(work.carry.size() + piece.size()) +
                 "B, more than the " + std::to_string(readLimit_) + "B a line may hold";
        });
      } else {
        work.carry.append(piece);
        take(work.carry);
      }
      work.carry.clear();
    } else {
      take(piece);
    }
  }
  const std::string_view rest = fresh.substr(start);
  if (!work.skippingLine) {
    if (static_cast<std::int64_t>(work.carry.size() + rest.size()) > readLimit_) {
      transcriptTailerLog([&] {
        return "over-long line dropped " + name(ref) + " — more than " + std::to_string(readLimit_) +
               "B without a line feed; the rest of it is skipped";
      });
      work.carry.clear();
      work.skippingLine = true;
    } else {
      work.carry.append(rest);
      if (!work.carry.empty())
        transcriptTailerLog([&] {
          return "torn line held " + name(ref) + " — " + std::to_string(work.carry.size()) + "B carried to next poll";
        });
    }
  }
  work.offset = newOffset;

  if (lines.empty()) {
    known->second = std::move(work);
    return;
  }
  TranscriptDelta delta{.file = ref,
                        .lines = std::move(lines),
                        .backdateFloor = work.floor ? Instant(*work.floor) : Instant(work.enrolledAt - backdateSeconds),
                        .fromStart = startLine == 0 && !startedSkipping,
                        .startAt = TranscriptPosition::fileAt(startLine, stamp->inode),
                        .endAt = TranscriptPosition::fileAt(work.lineStart, stamp->inode),
                        .alreadyWritten = work.alreadyWritten,
                        .datedLines = datedLines,
                        .rewritten = rewritten};
  work.alreadyWritten = 0;
  pending_[path] = std::move(work);
  out.push_back(std::move(delta));
}

void TranscriptTailer::commit(const std::string& path) {
  auto it = pending_.find(path);
  if (it == pending_.end()) return;
  memos_[path] = std::move(it->second);
  pending_.erase(it);
}

void TranscriptTailer::rollback(const std::string& path, std::int64_t batchesWritten) {
  if (pending_.erase(path) == 0) return;
  if (auto it = memos_.find(path); it != memos_.end()) it->second.alreadyWritten = batchesWritten;
  transcriptTailerLog([&] { return "rolled back " + path + " — its bytes will be re-read"; });
}

bool TranscriptTailer::reread(const TranscriptFileRef& ref, const TranscriptPosition& stored) {
  if (memos_.count(ref.path) || rereads_.count(ref.path)) return false;
  auto stamp = source_->stamp(ref.path);
  if (!stamp) return false;
  const auto at = TranscriptPosition::parseFileAt(stored.at);
  if (!at || at->inode != stamp->inode || at->offset > stamp->size) return false;
  rereads_[ref.path] = ref;
  resume_[ref.path] = stored;
  transcriptTailerLog([&] {
    return "re-read " + name(ref) + " from its stored position " + std::to_string(at->offset) + " of " +
           std::to_string(stamp->size) + "B — no words in the store";
  });
  return true;
}

}  // namespace quorvan::engine
