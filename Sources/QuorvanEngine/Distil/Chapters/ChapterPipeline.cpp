#include "QuorvanEngine/Distil/Chapters/ChapterPipeline.h"

#include <algorithm>
#include <limits>

#include "QuorvanEngine/Distil/Chapters/TopicSplitter.h"
#include "QuorvanEngine/Moment/SessionRef.h"
#include "QuorvanEngine/Transcripts/TranscriptIdentity.h"

namespace quorvan::engine {

namespace {

bool before(const Moment& a, const Moment& b) { return a.at != b.at ? a.at < b.at : a.id < b.id; }

std::optional<std::string> meetingKey(const Moment& m) {
  if (!m.sequence) return std::nullopt;
  if (const auto* mt = m.sequence->asMeeting()) return mt->app + ":" + mt->id;
  return std::nullopt;
}

bool counted(const Moment& m) { return m.dwellAttended >= 1 || m.focusState == FocusState::live; }

std::string parentArtifact(const SessionRef::Parts& p) { return "artifact:" + p.tool + "/" + p.session; }

std::set<std::string> parentArtifacts(const MomentStore& store) {
  std::set<std::string> out;
  for (const auto& [id, refs] : store.refsByID())
    if (auto p = SessionRef::parent(refs)) out.insert(parentArtifact(*p));
  return out;
}

}  // namespace

std::vector<Chapter> ChapterCutter::cut(std::vector<Moment> moments, double idleGap, Instant now) {
  std::sort(moments.begin(), moments.end(), before);
  std::vector<std::vector<const Moment*>> groups;
  std::vector<const Moment*> current;
  bool anyKeyed = false;  // a non-transcript moment was seen
  std::optional<std::string> prevKey;
  bool fresh = true;
  double lastCounted = 0;
  for (const auto& m : moments) {
    if (TranscriptIdentity::isTranscriptDerived(m.bundleID)) {
      current.push_back(&m);
      continue;
    }
    auto k = meetingKey(m);
    bool opens = false;
    if (!anyKeyed) {
      opens = !current.empty();
    } else if (prevKey) {
      opens = k != prevKey;
    } else if (k) {
      opens = true;
    } else {
      opens = counted(m) && !fresh && m.at.seconds - lastCounted > idleGap;
    }
    if (opens) {
      groups.push_back(std::move(current));
      current.clear();
      fresh = true;
      lastCounted = 0;
    }
    current.push_back(&m);
    if (counted(m)) {
      fresh = false;
      lastCounted = m.at.seconds;
    }
    prevKey = k;
    anyKeyed = true;
  }
  if (!current.empty()) groups.push_back(std::move(current));

  std::vector<Chapter> out;
  out.reserve(groups.size());
  for (std::size_t i = 0; i < groups.size(); ++i) {
    const auto& g = groups[i];
    std::vector<const Moment*> base;
    for (const auto* m : g)
      if (!TranscriptIdentity::isTranscriptDerived(m->bundleID)) base.push_back(m);
    bool hasBase = !base.empty();
    if (!hasBase) base = g;
    Chapter c;
    for (const auto* m : g) c.momentIDs.push_back(m->id);
    c.start = base.front()->at;
    bool last = i + 1 == groups.size();
    c.end = last ? now : base.back()->at;
    c.kind = hasBase && base.front()->sequence && base.front()->sequence->isMeeting() ? ChapterKind::meeting
                                                                                     : ChapterKind::work;
    c.sealed = !last;
    out.push_back(std::move(c));
  }
  return out;
}

std::optional<std::string> ChapterPipeline::subjectOf(const Moment& moment, const std::vector<std::string>& refs,
                                                      const std::set<std::string>& parents) {
  static constexpr std::string_view prefixes[] = {"project:", "ticket:", "artifact:",
                                                   "channel:", "company:", "person:"};
  for (const auto& r : refs)
    for (auto p : prefixes)
      if (r.starts_with(p)) return r;
  if (auto p = SessionRef::parent(refs)) {
    auto a = parentArtifact(*p);
    if (parents.contains(a)) return a;
  }
  if (auto s = SessionRef::first(refs)) {
    auto a = parentArtifact(*s);
    if (parents.contains(a)) return a;
  }
  if (moment.sub && !moment.sub->isLaneOnly()) return moment.sub->description();
  if (moment.app.empty()) return std::nullopt;
  return "app:" + moment.app;
}

std::vector<Chapter> ChapterPipeline::chapters(const MomentStore& store, Instant now, double idleGap,
                                               std::int64_t topicFloor) {
  auto cut = ChapterCutter::cut(store.all(), idleGap, now);
  auto parents = parentArtifacts(store);
  auto subject = [&](const Moment& m) { return subjectOf(m, store.refs(m.id), parents); };
  std::vector<Chapter> out;
  const auto& rows = store.rows();
  for (std::size_t k = 0; k < cut.size(); ++k) {
    const Chapter& c = cut[k];
    if (c.kind == ChapterKind::meeting) {
      out.push_back(c);
      continue;
    }
    std::vector<Moment> found;
    for (auto id : c.momentIDs)
      if (auto it = rows.find(id); it != rows.end()) found.push_back(it->second);
    if (found.empty()) {
      out.push_back(c);
      continue;
    }
    auto groups = TopicSplitter::split(found, subject, topicFloor);
    for (std::size_t j = 0; j < groups.size(); ++j) {
      bool openTail = k + 1 == cut.size() && j + 1 == groups.size() && !c.sealed;
      Chapter g;
      g.momentIDs = groups[j];
      g.kind = ChapterKind::work;
      g.sealed = !openTail;
      double lo = std::numeric_limits<double>::infinity(), hi = -std::numeric_limits<double>::infinity();
      bool any = false;
      for (auto id : g.momentIDs)
        if (auto it = rows.find(id); it != rows.end()) {
          lo = std::min(lo, it->second.at.seconds);
          hi = std::max(hi, it->second.at.seconds);
          any = true;
        }
      g.start = any ? Instant(lo) : c.start;
      g.end = openTail ? now : (any ? Instant(hi) : c.end);
      out.push_back(std::move(g));
    }
  }
  return out;
}

}  // namespace quorvan::engine
