// Meeting lines of the in-memory store: written and replaced per segment, cut over a
// time window across meetings, deleted one at a time against a witness, assigned
// speakers and voice buckets, and paged, searched and dated. A cut or a delete also
// repairs the evidence recorded for the same time (spans, badge and glow stamps, name
// sightings, reel text) and brings roll-ups, titles and the text index up to date.
#include <algorithm>

#include "QuorvanEngine/Data/BadgeStampErasure.h"
#include "QuorvanEngine/Data/InMemoryDataStore.h"
#include "QuorvanEngine/Data/TranscriptWriteError.h"
#include "QuorvanEngine/internal/InMemorySupport.h"
#include "QuorvanFoundations/UtteranceWitness.h"
#include "QuorvanEngine/Transcribe/ActiveSpeakerBadge.h"

namespace quorvan::engine {

namespace {
bool lineOrder(const InMemoryDataStore::UttRow* a, const InMemoryDataStore::UttRow* b) {
  if (a->at.seconds != b->at.seconds) return a->at < b->at;
  return a->rowid < b->rowid;
}
Utterance asUtterance(const InMemoryDataStore::UttRow& r) {
  return Utterance{r.meeting, r.at, r.stream, r.speaker, r.text, r.rowid, r.bucket};
}
}  // namespace

// ---- writing lines --------------------------------------------------------------------------

void InMemoryDataStore::putUtterance(const std::string& meeting, const std::string& text, const std::string& stream,
                                     const std::optional<std::string>& speaker, Instant at, std::int64_t segment) {
  if (!Transcript::isStream(stream)) throw TranscriptWriteError::invalidStream(stream);
  {
    Guard g(lock_);
    if (!(speaker && neverTrackSet_.count(*speaker)))
      utteranceRows_.push_back(
          UttRow{meeting, stream, segment, speaker, at, text, ++uttRowidSeq_, std::nullopt, std::nullopt});
  }
  notifyChanged(meeting);
}

void InMemoryDataStore::storeUtteranceLines(const std::string& meeting, const std::string& stream,
                                            std::int64_t segment, const std::vector<TimedUtteranceLine>& lines) {
  Guard g(lock_);
  std::erase_if(utteranceRows_, [&](const UttRow& r) {
    return r.meeting == meeting && r.stream == stream && r.segment == segment;
  });
  for (const auto& l : lines) {
    if (l.speaker && neverTrackSet_.count(*l.speaker)) continue;
    utteranceRows_.push_back(UttRow{meeting, stream, segment, l.speaker, l.at, l.text, ++uttRowidSeq_, std::nullopt, l.words});
  }
}

void InMemoryDataStore::replaceUtterances(const std::string& meeting, const std::string& stream, std::int64_t segment,
                                          const std::vector<UtteranceLine>& lines) {
  if (!Transcript::isStream(stream)) throw TranscriptWriteError::invalidStream(stream);
  std::vector<TimedUtteranceLine> timed;
  timed.reserve(lines.size());
  for (const auto& l : lines) timed.push_back(TimedUtteranceLine{l.text, l.speaker, l.at, std::nullopt});
  storeUtteranceLines(meeting, stream, segment, timed);
  notifyChanged(meeting);
}

void InMemoryDataStore::replaceUtterances(const std::string& meeting, const std::string& stream, std::int64_t segment,
                                          const std::vector<TimedUtteranceLine>& timed) {
  if (!Transcript::isStream(stream)) throw TranscriptWriteError::invalidStream(stream);
  storeUtteranceLines(meeting, stream, segment, timed);
  notifyChanged(meeting);
}

// ---- cutting a time window --------------------------------------------------------------------

void InMemoryDataStore::cutUtterances(Instant from, Instant to) {
  const double a = from.seconds, b = to.seconds;
  auto inside = [&](Instant t) { return a <= t.seconds && t.seconds <= b; };
  std::set<std::string> cut;
  {
    Guard g(lock_);
    // 1-3: the cut segments, their recordings, and every pen buffer of a cut meeting.
    std::set<SegKey> keys;
    for (const auto& r : utteranceRows_)
      if (inside(r.at)) keys.insert(SegKey{r.meeting, r.stream, r.segment});
    for (const auto& [key, row] : recordingRows_)
      if (a <= row.anchorEpoch && row.anchorEpoch <= b) keys.insert(key);
    for (const auto& k : keys) {
      recordingRows_.erase(k);
      cut.insert(k.meeting);
    }
    std::erase_if(penBlobs_, [&](const auto& e) { return cut.count(e.first.meeting) > 0; });
    // 4: the lines.
    std::erase_if(utteranceRows_, [&](const UttRow& r) { return inside(r.at); });
    // 5: touched meetings.
    std::set<std::string> touched = cut;
    for (const auto& [m, list] : glowStampRows_)
      for (const auto& s : list)
        if (inside(s.at)) touched.insert(m);
    for (const auto& [m, list] : badgeStampRows_)
      for (const auto& s : list)
        if (inside(s.at)) touched.insert(m);
    for (const auto& [m, list] : nameSightingRows_)
      for (const auto& s : list)
        if (inside(s.at)) touched.insert(m);
    for (const auto& [m, list] : bucketSpanRows_)
      for (const auto& s : list)
        if (s.start <= b && s.end >= a) touched.insert(m);
    // 6: bucket spans lose the window.
    for (auto& [m, list] : bucketSpanRows_) {
      std::vector<BucketSpanRow> kept;
      for (const auto& s : list) {
        if (!(s.start <= b && s.end >= a)) {
          kept.push_back(s);
          continue;
        }
        if (s.start < a) kept.push_back(BucketSpanRow{s.bucket, s.start, a});
        if (b < s.end) kept.push_back(BucketSpanRow{s.bucket, b, s.end});
      }
      list = std::move(kept);
    }
    // 7: name sightings (quarantining their meetings).
    for (auto& [m, list] : nameSightingRows_) {
      const auto before = list.size();
      std::erase_if(list, [&](const NameSighting& s) { return inside(s.at); });
      if (list.size() != before) namingQuarantineSet_.insert(m);
    }
    // 8: glow stamps.
    for (auto& [m, list] : glowStampRows_) std::erase_if(list, [&](const NameStamp& s) { return inside(s.at); });
    // 9: badge stamps, with an erasure stamp after the last named one before the window.
    for (auto& [m, list] : badgeStampRows_) {
      const NameStamp* last = nullptr;
      for (const auto& s : list)
        if (s.at.seconds < a && (!last || s.at > last->at || (s.at == last->at && s.name > last->name))) last = &s;
      std::optional<NameStamp> lastBefore;
      if (last) lastBefore = *last;
      std::erase_if(list, [&](const NameStamp& s) { return inside(s.at); });
      if (touched.count(m) && lastBefore && !lastBefore->name.empty()) {
        const double at = lastBefore->at.seconds < a - ActiveSpeakerBadge::maxHoldSeconds ? lastBefore->at.seconds + 1 : a;
        list.push_back(NameStamp{Instant(at), std::string(ActiveSpeakerBadge::clearedSentinel)});
      }
    }
    // 10: lane modes of touched meetings.
    for (const auto& m : touched)
      if (auto it = badgeLaneModes_.find(m); it != badgeLaneModes_.end())
        it->second = std::string(ActiveSpeakerBadge::laneErased);
    // 11: titles and roll-ups only for meetings that still have lines.
    std::set<std::string> withLines;
    for (const auto& r : utteranceRows_) withLines.insert(r.meeting);
    std::erase_if(meetingTitleRows_, [&](const auto& e) { return !withLines.count(e.first); });
    std::erase_if(meetingDerivedRows_, [&](const auto& e) { return !withLines.count(e.first); });
  }
  for (const auto& m : cut) notifyErased(m);
  refreshRollups(cut);
}

// ---- deleting one line --------------------------------------------------------------------------

UtteranceDeleteResult InMemoryDataStore::deleteUtterance(const std::string& meeting, std::int64_t rowid,
                                                         const std::string& witness) {
  {
    Guard g(lock_);
    auto line = std::find_if(utteranceRows_.begin(), utteranceRows_.end(),
                             [&](const UttRow& r) { return r.rowid == rowid && r.meeting == meeting; });
    if (line == utteranceRows_.end()) return UtteranceDeleteResult::notFound;
    if (UtteranceWitness::of(line->text) != witness) return UtteranceDeleteResult::staleWitness;

    const double s = line->at.seconds;
    std::optional<Instant> spokenEnd;
    if (line->words)
      for (const auto& w : *line->words)
        if (!spokenEnd || w.end > *spokenEnd) spokenEnd = w.end;
    std::optional<Instant> next;
    for (const auto& r : utteranceRows_)
      if (r.meeting == meeting && r.stream == line->stream && r.at.seconds > s && (!next || r.at < *next)) next = r.at;
    const double e = Transcript::deleteWindowEnd(line->at, spokenEnd, next).seconds;
    utteranceRows_.erase(line);
    auto inWindow = [&](Instant t) { return s <= t.seconds && t.seconds < e; };

    if (auto it = bucketSpanRows_.find(meeting); it != bucketSpanRows_.end()) {
      std::vector<BucketSpanRow> kept;
      for (const auto& sp : it->second) {
        if (!(sp.start < e && s < sp.end)) {
          kept.push_back(sp);
          continue;
        }
        if (sp.start < s) kept.push_back(BucketSpanRow{sp.bucket, sp.start, s});
        if (e < sp.end) kept.push_back(BucketSpanRow{sp.bucket, e, sp.end});
      }
      it->second = std::move(kept);
    }
    if (auto it = badgeStampRows_.find(meeting); it != badgeStampRows_.end()) {
      if (auto edit = BadgeStampErasure::edit(it->second, s, e)) {
        std::erase_if(it->second, [&](const NameStamp& st) {
          return edit->deleteFrom <= st.at.seconds && st.at.seconds < edit->deleteBefore;
        });
        for (const auto& row : edit->insert) it->second.push_back(NameStamp{Instant(row.at), row.name});
      }
    }
    if (auto it = nameSightingRows_.find(meeting); it != nameSightingRows_.end()) {
      const auto before = it->second.size();
      std::erase_if(it->second, [&](const NameSighting& st) { return inWindow(st.at); });
      if (it->second.size() != before) namingQuarantineSet_.insert(meeting);
    }
    if (auto it = glowStampRows_.find(meeting); it != glowStampRows_.end())
      std::erase_if(it->second, [&](const NameStamp& st) { return inWindow(st.at); });
    std::erase_if(reelTextRows_, [&](const ReelTextRow& r) { return r.meeting == meeting && inWindow(r.at); });
    const bool anyLeft = std::any_of(utteranceRows_.begin(), utteranceRows_.end(),
                                     [&](const UttRow& r) { return r.meeting == meeting; });
    if (!anyLeft) {
      meetingTitleRows_.erase(meeting);
      meetingDerivedRows_.erase(meeting);
    }
  }
  notifyErased(meeting);
  notifyNeedsTitle(meeting);
  refreshRollup(meeting);
  return UtteranceDeleteResult::deleted;
}

// ---- speakers and voice buckets ---------------------------------------------------------------

std::int64_t InMemoryDataStore::setUtteranceSpeakers(const std::string& meeting,
                                                     const std::vector<SpeakerAssignment>& speakers) {
  std::int64_t count = 0;
  {
    Guard g(lock_);
    std::map<std::int64_t, std::optional<std::string>> byRow;
    for (const auto& a : speakers) byRow[a.rowid] = a.speaker;
    for (auto& r : utteranceRows_) {
      if (r.meeting != meeting || r.stream != Transcript::themStream) continue;
      auto it = byRow.find(r.rowid);
      if (it == byRow.end()) continue;
      r.speaker = it->second && neverTrackSet_.count(*it->second) ? std::nullopt : it->second;
      ++count;
    }
  }
  if (count > 0) refreshRollup(meeting);
  return count;
}

std::int64_t InMemoryDataStore::setSelfSpeaker(const std::string& meeting, const std::string& name) {
  std::int64_t count = 0;
  {
    Guard g(lock_);
    const std::optional<std::string> speaker =
        neverTrackSet_.count(name) ? std::nullopt : std::optional<std::string>(name);
    for (auto& r : utteranceRows_) {
      if (r.meeting != meeting || r.stream != Transcript::meStream || r.speaker == speaker) continue;
      r.speaker = speaker;
      ++count;
    }
  }
  if (count > 0) refreshRollup(meeting);
  return count;
}

std::vector<ThemBucketRow> InMemoryDataStore::themBucketRows(const std::string& meeting) {
  Guard g(lock_);
  std::vector<const UttRow*> picked;
  for (const auto& r : utteranceRows_)
    if (r.meeting == meeting && r.stream == Transcript::themStream) picked.push_back(&r);
  std::stable_sort(picked.begin(), picked.end(), lineOrder);
  std::vector<ThemBucketRow> out;
  for (const UttRow* r : picked) out.push_back(ThemBucketRow{r->rowid, r->at, r->speaker, r->bucket, r->text});
  return out;
}

std::int64_t InMemoryDataStore::setUtteranceBuckets(const std::string& meeting,
                                                    const std::vector<BucketAssignment>& buckets) {
  return setUtteranceBuckets(meeting, buckets, std::nullopt);
}

std::int64_t InMemoryDataStore::setUtteranceBuckets(const std::string& meeting,
                                                    const std::vector<BucketAssignment>& buckets,
                                                    const std::optional<std::vector<VoiceBucket>>& spans) {
  Guard g(lock_);
  std::map<std::int64_t, std::string> byRow;
  for (const auto& a : buckets) byRow[a.rowid] = a.bucket;
  std::int64_t count = 0;
  for (auto& r : utteranceRows_) {
    if (r.meeting != meeting || r.stream != Transcript::themStream) continue;
    auto it = byRow.find(r.rowid);
    if (it == byRow.end()) continue;
    r.bucket = it->second;
    ++count;
  }
  if (spans) {
    std::vector<BucketSpanRow> rows;
    for (const auto& vb : *spans)
      for (const auto& sp : vb.spans) rows.push_back(BucketSpanRow{vb.id, sp.start.seconds, sp.end.seconds});
    bucketSpanRows_[meeting] = std::move(rows);
  }
  return count;
}

std::map<std::int64_t, std::vector<WordStamp>> InMemoryDataStore::themWordStamps(const std::string& meeting) {
  Guard g(lock_);
  std::map<std::int64_t, std::vector<WordStamp>> out;
  for (const auto& r : utteranceRows_)
    if (r.meeting == meeting && r.stream == Transcript::themStream && r.words) out[r.rowid] = *r.words;
  return out;
}

std::vector<VoiceBucket> InMemoryDataStore::bucketSpans(const std::string& meeting) {
  Guard g(lock_);
  auto it = bucketSpanRows_.find(meeting);
  if (it == bucketSpanRows_.end()) return {};
  std::vector<BucketSpanRow> rows = it->second;
  std::stable_sort(rows.begin(), rows.end(), [](const BucketSpanRow& x, const BucketSpanRow& y) {
    if (x.start != y.start) return x.start < y.start;
    if (x.bucket != y.bucket) return x.bucket < y.bucket;
    return x.end < y.end;
  });
  std::vector<VoiceBucket> out;
  std::map<std::string, std::size_t> index;
  for (const auto& r : rows) {
    auto [pos, fresh] = index.try_emplace(r.bucket, out.size());
    if (fresh) out.push_back(VoiceBucket{r.bucket, {}});
    out[pos->second].spans.push_back(VoiceBucket::Span{Instant(r.start), Instant(r.end)});
  }
  return out;
}

// ---- reads ------------------------------------------------------------------------------------

std::vector<Utterance> InMemoryDataStore::utterances(const std::string& meeting,
                                                     const std::optional<UtteranceCursor>& after, std::int64_t limit) {
  Guard g(lock_);
  std::vector<const UttRow*> picked;
  for (const auto& r : utteranceRows_) {
    if (r.meeting != meeting) continue;
    if (after && !(r.at > after->at || (r.at == after->at && r.rowid > after->rowid))) continue;
    picked.push_back(&r);
  }
  std::stable_sort(picked.begin(), picked.end(), lineOrder);
  std::vector<Utterance> out;
  for (const UttRow* r : picked) {
    if (out.size() >= inmem::capOf(limit)) break;
    out.push_back(asUtterance(*r));
  }
  return out;
}

std::vector<Utterance> InMemoryDataStore::utteranceSearch(const Match& match, const std::optional<std::string>& speaker,
                                                          std::optional<Instant> from, std::optional<Instant> to,
                                                          std::int64_t limit) {
  if (match.string.empty()) return {};
  Guard g(lock_);
  std::vector<const UttRow*> picked;
  for (const auto& r : utteranceRows_) {
    if (speaker && r.speaker != speaker) continue;
    if ((from && r.at < *from) || (to && r.at > *to)) continue;
    if (!ftsHit(r.text, match.terms)) continue;
    picked.push_back(&r);
  }
  std::stable_sort(picked.begin(), picked.end(), lineOrder);
  std::vector<Utterance> out;
  for (const UttRow* r : picked) {
    if (out.size() >= inmem::capOf(limit)) break;
    out.push_back(asUtterance(*r));
  }
  return out;
}

std::optional<Instant> InMemoryDataStore::lastSpokenAt(const std::string& meeting) {
  Guard g(lock_);
  std::optional<Instant> last;
  for (const auto& r : utteranceRows_)
    if (r.meeting == meeting && (!last || r.at > *last)) last = r.at;
  return last;
}

std::optional<std::string> InMemoryDataStore::speakerAt(const std::string& meeting, Instant at) {
  Guard g(lock_);
  const ReelTextRow* best = nullptr;
  double bestDiff = 0;
  for (const auto& r : reelTextRows_) {
    if (r.meeting != meeting || !r.speaker) continue;
    const double diff = std::abs(r.at.seconds - at.seconds);
    if (diff > 2) continue;
    if (!best || diff < bestDiff || (diff == bestDiff && r.at < best->at)) {
      best = &r;
      bestDiff = diff;
    }
  }
  if (!best) return std::nullopt;
  return best->speaker;
}

}  // namespace quorvan::engine
