#include "QuorvanEngine/Recall/Tuning.h"

#include <cmath>

#include "QuorvanEngine/Data/DataReader.h"

namespace quorvan::engine {

double clamp01(double x) {
  if (std::isnan(x) || x < 0) return 0;
  if (x >= 1) return 1;
  return x;
}

namespace {

// The anchor's entity id when the candidate is an entity other than the anchor.
const std::string* linkedAnchor(const Candidate& c, const Anchor& anchor) {
  if (c.kind != CandidateKind::entity) return nullptr;
  const auto* a = anchor.entityID();
  if (!a || *a == c.id) return nullptr;
  return a;
}

double logRatio(double n, double cap) { return clamp01(std::log(1 + n) / std::log(1 + cap)); }

}  // namespace

double DwellSignal::score(const Candidate& c, const Anchor&, Instant, DataReader& reader) const {
  double d = 0;
  if (c.kind == CandidateKind::entity) {
    auto own = reader.dwell(c.id);
    if (own <= 0) own = reader.chapterDwell(c.id);
    d = static_cast<double>(own);
  } else if (c.kind == CandidateKind::chapter) {
    auto ch = reader.chapter(c.id);
    d = ch ? static_cast<double>(ch->dwell) : 0;
  } else {
    return 0;
  }
  return logRatio(d, static_cast<double>(dwellCap));
}

double RecencySignal::score(const Candidate& c, const Anchor&, Instant now, DataReader& reader) const {
  std::optional<Instant> t;
  switch (c.kind) {
    case CandidateKind::entity: t = reader.lastAt(c.id); break;
    case CandidateKind::chapter: {
      auto ch = reader.chapter(c.id);
      if (ch) t = ch->end;
      break;
    }
    case CandidateKind::moment:
    case CandidateKind::note: t = c.at; break;
  }
  if (!t) return 0;
  return std::min(1.0, std::pow(2.0, -(now.seconds - t->seconds) / halfLife));
}

double LinkageSignal::score(const Candidate& c, const Anchor& anchor, Instant, DataReader& reader) const {
  const auto* a = linkedAnchor(c, anchor);
  if (!a) return 0;
  for (const auto& n : reader.neighbours(*a, maxHops, neighbourCap)) {
    if (n.id == c.id) return clamp01(std::pow(hopDecay, static_cast<double>(n.hops)) * wRole(n.role));
  }
  return 0;
}

double TransitionSignal::score(const Candidate& c, const Anchor& anchor, Instant, DataReader& reader) const {
  const auto* a = linkedAnchor(c, anchor);
  if (!a) return 0;
  auto n = reader.affinity(*a, c.id);
  n += reader.affinity(c.id, *a);
  return logRatio(static_cast<double>(n), static_cast<double>(transitionCap));
}

double GravitySignal::score(const Candidate& c, const Anchor&, Instant, DataReader& reader) const {
  if (c.kind != CandidateKind::entity) return 0;
  const auto v = static_cast<double>(reader.visits(c.id));
  const auto d = static_cast<double>(reader.dwell(c.id));
  const auto i = static_cast<double>(reader.inDegree(c.id));
  return clamp01((wV * std::log(1 + v) + wD * std::log(1 + d) + wI * i) / gravityCap);
}

double TextSignal::score(const Candidate& c, const Anchor&, Instant, DataReader&) const { return clamp01(c.text); }

std::vector<std::shared_ptr<const Signal>> Tuning::signals() const {
  return {std::make_shared<DwellSignal>(dwellCap),
          std::make_shared<RecencySignal>(halfLife),
          std::make_shared<LinkageSignal>(maxHops, neighbourCap, hopDecay, wRole),
          std::make_shared<TransitionSignal>(transitionCap),
          std::make_shared<GravitySignal>(wV, wD, wI, gravityCap),
          std::make_shared<TextSignal>()};
}

std::map<std::string, double> Tuning::weights(QueryClass queryClass) {
  switch (queryClass) {
    case QueryClass::a: return {{"dwell", 0.4}, {"recency", 0.5}, {"text", 0.1}};
    case QueryClass::b: return {{"recency", 0.1}, {"linkage", 0.4}, {"gravity", 0.4}, {"text", 0.1}};
    case QueryClass::c: return {{"linkage", 0.45}, {"gravity", 0.45}, {"text", 0.1}};
    case QueryClass::d: return {{"recency", 0.45}, {"transition", 0.45}, {"text", 0.1}};
    case QueryClass::e: return {{"dwell", 0.3}, {"recency", 0.2}, {"text", 0.5}};
    case QueryClass::f: return {{"recency", 0.3}, {"linkage", 0.3}, {"transition", 0.3}, {"text", 0.1}};
    case QueryClass::balanced:
      return {{"dwell", 0.2}, {"recency", 0.2}, {"linkage", 0.15}, {"transition", 0.15}, {"gravity", 0.2}, {"text", 0.1}};
  }
  return {};
}

}  // namespace quorvan::engine
