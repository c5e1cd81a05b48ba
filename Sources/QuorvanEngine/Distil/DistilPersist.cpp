// The persistence steps of the distillation pass: entities and links, roll-ups,
// people and learned caches, in the order the pass runs them.
#include <algorithm>
#include <exception>

#include "QuorvanEngine/Capture/LineBoxes.h"
#include "QuorvanEngine/Distil/DistilDriver.h"
#include "QuorvanEngine/Moment/SessionRef.h"
#include "QuorvanEngine/Refs/AgentSession.h"
#include "QuorvanEngine/Refs/EntityGraph.h"
#include "QuorvanEngine/Refs/SessionCorrelation.h"
#include "QuorvanEngine/Trace.h"
#include "QuorvanEngine/Refs/internal/RefText.h"

namespace quorvan::engine {

namespace {

bool persistIsRawRef(const std::string& r) {
  return r.starts_with("cwd:") || r.starts_with("file:") || r.starts_with("session:");
}

bool namesEntity(std::string_view r) {
  auto kind = r.substr(0, r.find(':'));
  return kind == "ticket" || kind == "project" || kind == "company" || kind == "channel" || kind == "artifact";
}

std::optional<std::string> firstWith(const std::vector<std::string>& refs, std::string_view prefix) {
  for (const auto& r : refs)
    if (r.starts_with(prefix)) return r;
  return std::nullopt;
}

}  // namespace

// ---- reference mappers ---------------------------------------------------------------------------

std::vector<std::string> DistilDriver::refs(const std::vector<std::string>& raw, const Resolution& via) {
  std::vector<std::string> out;
  for (const auto& r : raw) {
    if (!persistIsRawRef(r)) {
      out.push_back(r);
      continue;
    }
    if (auto it = via.find(r); it != via.end()) out.insert(out.end(), it->second.begin(), it->second.end());
  }
  return out;
}

std::vector<std::string> DistilDriver::entityRefs(const std::vector<std::string>& raw, const Resolution& via) {
  auto all = refs(raw, via);
  std::erase_if(all, [](const std::string& r) { return !namesEntity(r); });
  return all;
}

// ---- entities and links -------------------------------------------------------------------------

void DistilDriver::persistEntities(const std::vector<std::int64_t>& seeds, const std::set<std::string>& landed) {
  std::set<std::string> stackSet;
  for (auto id : seeds)
    for (auto& r : refs(data_->entities(id), resolved_)) stackSet.insert(std::move(r));
  std::vector<std::string> stack(stackSet.begin(), stackSet.end());
  std::set<std::string> seen;
  std::vector<Entity> entities;
  std::vector<EntityLink> links;
  while (!stack.empty()) {
    auto ref = std::move(stack.back());
    stack.pop_back();
    if (!seen.insert(ref).second) continue;
    auto derived = EntityGraph::derive(ref);
    if (!derived) continue;
    entities.push_back(derived->entity);
    for (const auto& l : derived->links) {
      links.push_back(EntityLink{ref, l.dst, l.role});
      stack.push_back(l.dst);
    }
  }
  std::set<std::string> present;
  std::map<std::string, SessionArtifact> remembered;
  for (const auto& [key, facts] : sessionFacts_) {
    if (!key.starts_with("session:")) continue;
    auto p = SessionRef::parse(key);
    if (!p || p->tool.empty() || p->session.empty()) continue;
    std::string artifact = "artifact:" + p->tool + "/" + p->session;
    std::string name = AgentSession::name(p->tool, p->session, facts);
    bool titled = facts && facts->title;  // an empty title still counts: no mining
    if (!titled && p->tool == "codex")
      if (auto mined = mineTitle(key, landed.contains(key))) name = *mined;
    std::optional<std::string> project;
    if (auto it = resolved_.find(key); it != resolved_.end()) project = firstWith(it->second, "project:");
    present.insert(key);
    SessionArtifact sa{name, facts ? facts->locator : std::nullopt, project};
    auto prev = persistedSessions_.find(key);
    if (prev != persistedSessions_.end() && prev->second == sa && !seen.contains(artifact)) continue;
    entities.push_back(Entity{artifact, EntityKind::artifact, name, std::string(AgentSession::sessionSubKind),
                              sa.locator});
    if (project) links.push_back(EntityLink{artifact, *project, EdgeRole::project});
    remembered[key] = std::move(sa);
  }
  for (auto& l : continuesEdges(seeds)) links.push_back(EntityLink{l.src, l.dst, l.role});
  data_->upsertEntities(entities, links);
  for (auto& [k, v] : remembered) persistedSessions_[k] = std::move(v);
  std::erase_if(persistedSessions_, [&](const auto& e) { return !present.contains(e.first); });
}

std::vector<DistilDriver::Link> DistilDriver::continuesEdges(const std::vector<std::int64_t>& seeds) {
  std::vector<std::int64_t> sorted = seeds;
  std::sort(sorted.begin(), sorted.end());
  std::set<std::string> handled;
  std::vector<Link> out;
  for (auto id : sorted) {
    auto list = data_->entities(id);
    auto cont = SessionRef::continues(list);
    auto own = SessionRef::first(list);
    if (!cont || !own) continue;
    std::string src = "artifact:" + own->tool + "/" + own->session;
    std::string dst = "artifact:" + cont->tool + "/" + cont->session;
    if (src == dst || !handled.insert(src).second) continue;
    std::vector<EntityEdge> existing;
    try {
      existing = data_->entityLinks(src);
    } catch (const std::exception&) {
      continue;
    }
    if (std::any_of(existing.begin(), existing.end(), [](const EntityEdge& e) { return e.role == EdgeRole::continues; }))
      continue;
    out.push_back(Link{src, dst, EdgeRole::continues});
    Trace::log("distil", [&] { return "continues " + src + " → " + dst; });
  }
  return out;
}

// ---- roll-ups -------------------------------------------------------------------------------------

DistilDriver::RollupStage DistilDriver::forEachRollupBatch(
    const std::vector<DistChapter>& chapters,
    const std::function<void(const std::vector<DistChapter>&, const RollupRows&)>& body) {
  RollupStage stage;
  std::vector<DistChapter> batch;
  std::vector<std::int64_t> ids;
  auto flush = [&] {
    auto rows = data_->rollupRows(ids);
    body(batch, rows);
    ++stage.reads;
    batch.clear();
    ids.clear();
  };
  for (const auto& c : chapters) {
    batch.push_back(c);
    ids.insert(ids.end(), c.momentIDs.begin(), c.momentIDs.end());
    stage.members += static_cast<std::int64_t>(c.momentIDs.size());
    if (ids.size() >= rollupBatchIDs) flush();
  }
  if (!batch.empty()) flush();
  stage.chapters = static_cast<std::int64_t>(chapters.size());
  return stage;
}

std::pair<std::map<std::string, DistilDriver::Tally>, std::map<DistilDriver::Pair, std::int64_t>>
DistilDriver::tallies(const DistChapter& chapter, const Resolution& via, const RollupRows& rows) {
  lastPassTallied_ += static_cast<std::int64_t>(chapter.momentIDs.size());
  std::vector<const RollupRow*> kept;
  for (auto id : chapter.momentIDs)
    if (auto it = rows.find(id); it != rows.end() && it->second.focusState != FocusState::background)
      kept.push_back(&it->second);
  std::stable_sort(kept.begin(), kept.end(), [](const RollupRow* a, const RollupRow* b) { return a->at < b->at; });
  std::map<std::string, Tally> stats;
  std::map<Pair, std::int64_t> affinity;
  std::vector<std::string> prev;
  bool first = true;
  for (const auto* row : kept) {
    auto ents = entityRefs(row->refs, via);
    for (const auto& e : ents) {
      auto& t = stats[e];
      t.visits += 1;
      t.dwell += row->dwellAttended;
    }
    if (!first)
      for (const auto& a : prev)
        for (const auto& b : ents)
          if (a != b) affinity[Pair{a, b}] += 1;
    prev = std::move(ents);
    first = false;
  }
  return {std::move(stats), std::move(affinity)};
}

std::set<std::string> DistilDriver::chapterEntities(const DistChapter& chapter, const RollupRows& rows) const {
  std::set<std::string> all;
  for (auto id : chapter.momentIDs)
    if (auto it = rows.find(id); it != rows.end())
      for (auto& r : refs(it->second.refs, resolved_)) all.insert(std::move(r));
  std::set<std::string> out;
  for (const auto& r : all)
    if (EntityGraph::derive(r)) out.insert(r);
  return out;
}

std::pair<std::optional<DistilDriver::RollupStage>, std::optional<DistilDriver::RollupStage>>
DistilDriver::persistRollups(const std::vector<DistChapter>& chapters, const std::vector<Replay>& replays) {
  std::set<std::string> touchedKeys;
  std::set<Pair> touchedPairs;
  auto addInto = [&](const std::map<std::string, Tally>& stats, const std::map<Pair, std::int64_t>& aff) {
    for (const auto& [k, t] : stats) {
      auto& b = baseStats_[k];
      b.visits += t.visits;
      b.dwell += t.dwell;
      touchedKeys.insert(k);
    }
    for (const auto& [p, w] : aff) {
      baseAffinity_[p] += w;
      touchedPairs.insert(p);
    }
  };
  // 1. Fold newly sealed chapters into the base layer.
  std::optional<RollupStage> fold;
  std::vector<DistChapter> toFold;
  std::set<std::string> foldedNow;
  for (const auto& c : chapters)
    if (c.sealed && !foldedChapters_.contains(c.id)) {
      toFold.push_back(c);
      foldedNow.insert(c.id);
    }
  if (!toFold.empty()) {
    auto t0 = Clock::now();
    std::map<std::string, Tally> stats;
    std::map<Pair, std::int64_t> aff;
    auto stage = forEachRollupBatch(toFold, [&](const std::vector<DistChapter>& batch, const RollupRows& rows) {
      for (const auto& c : batch) {
        auto [s, a] = tallies(c, resolved_, rows);
        for (const auto& [k, t] : s) {
          stats[k].visits += t.visits;
          stats[k].dwell += t.dwell;
        }
        for (const auto& [p, w] : a) aff[p] += w;
      }
    });
    addInto(stats, aff);
    foldedChapters_.insert(foldedNow.begin(), foldedNow.end());
    stage.took = Clock::now() - t0;
    fold = stage;
  }
  // 2. Replays: the base layer moves by new minus old for the chapters they touch.
  std::optional<RollupStage> replay;
  if (!replays.empty()) {
    auto t0 = Clock::now();
    std::set<std::int64_t> affected;
    for (const auto& r : replays) {
      try {
        for (auto id : data_->momentIDs(r.ref)) affected.insert(id);
      } catch (const std::exception&) {
      }
    }
    Resolution oldMap = resolved_;
    for (const auto& r : replays) {
      if (r.old.empty())
        oldMap.erase(r.ref);
      else
        oldMap[r.ref] = r.old;
    }
    std::vector<DistChapter> toReplay;
    for (const auto& c : chapters)
      if (foldedChapters_.contains(c.id) && !foldedNow.contains(c.id) &&
          std::any_of(c.momentIDs.begin(), c.momentIDs.end(), [&](std::int64_t id) { return affected.contains(id); }))
        toReplay.push_back(c);
    RollupStage stage;
    if (!toReplay.empty()) {
      std::map<std::string, Tally> stats;
      std::map<Pair, std::int64_t> aff;
      stage = forEachRollupBatch(toReplay, [&](const std::vector<DistChapter>& batch, const RollupRows& rows) {
        for (const auto& c : batch) {
          auto [os, oa] = tallies(c, oldMap, rows);
          auto [ns, na] = tallies(c, resolved_, rows);
          for (const auto& [k, t] : ns) {
            stats[k].visits += t.visits;
            stats[k].dwell += t.dwell;
          }
          for (const auto& [k, t] : os) {
            stats[k].visits -= t.visits;
            stats[k].dwell -= t.dwell;
          }
          for (const auto& [p, w] : na) aff[p] += w;
          for (const auto& [p, w] : oa) aff[p] -= w;
        }
      });
      addInto(stats, aff);
    }
    stage.took = Clock::now() - t0;
    replay = stage;
  }
  // 3. Live layer, recomputed every pass.
  std::vector<DistChapter> live;
  for (const auto& c : chapters)
    if (!c.sealed) live.push_back(c);
  std::map<std::string, Tally> liveStats;
  std::map<Pair, std::int64_t> liveAff;
  if (!live.empty())
    forEachRollupBatch(live, [&](const std::vector<DistChapter>& batch, const RollupRows& rows) {
      for (const auto& c : batch) {
        auto [s, a] = tallies(c, resolved_, rows);
        for (const auto& [k, t] : s) {
          liveStats[k].visits += t.visits;
          liveStats[k].dwell += t.dwell;
        }
        for (const auto& [p, w] : a) liveAff[p] += w;
      }
    });
  // 4. What to write: everything touched now or by the live layer now or last pass.
  std::set<std::string> keys = touchedKeys;
  for (const auto& [k, t] : liveStats) keys.insert(k);
  keys.insert(lastLiveKeys_.begin(), lastLiveKeys_.end());
  std::set<Pair> pairs = touchedPairs;
  for (const auto& [p, w] : liveAff) pairs.insert(p);
  pairs.insert(lastLivePairs_.begin(), lastLivePairs_.end());
  lastLiveKeys_.clear();
  for (const auto& [k, t] : liveStats) lastLiveKeys_.insert(k);
  lastLivePairs_.clear();
  for (const auto& [p, w] : liveAff) lastLivePairs_.insert(p);
  // 5. Writes: base plus live.
  for (const auto& k : keys) {
    Tally b, l;
    if (auto it = baseStats_.find(k); it != baseStats_.end()) b = it->second;
    if (auto it = liveStats.find(k); it != liveStats.end()) l = it->second;
    data_->upsertEntityStat(k, b.visits + l.visits, 0, b.dwell + l.dwell);
  }
  for (const auto& p : pairs) {
    std::int64_t b = 0, l = 0;
    if (auto it = baseAffinity_.find(p); it != baseAffinity_.end()) b = it->second;
    if (auto it = liveAff.find(p); it != liveAff.end()) l = it->second;
    data_->upsertAffinity(p.a, p.b, b + l);
  }
  return {fold, replay};
}

// ---- people -----------------------------------------------------------------------------------------

namespace {

Sighting convert(const MomentSighting& s) {
  Sighting out;
  if (!s.name.empty()) out.name = s.name;
  if (s.strongID) {
    if (s.strongID->find('@') != std::string::npos)
      out.email = s.strongID;
    else
      out.handle = s.strongID;
  }
  static const std::map<std::string, PersonSlot, std::less<>> slots{
      {"from", PersonSlot::from},     {"to", PersonSlot::to},
      {"cc", PersonSlot::cc},         {"sender", PersonSlot::sender},
      {"member", PersonSlot::memberList}, {"author", PersonSlot::commitAuthor},
      {"tile", PersonSlot::callTile}, {"attendee", PersonSlot::attendee}};
  auto it = slots.find(s.slot);
  out.slot = it == slots.end() ? PersonSlot::looseText : it->second;
  return out;
}

}  // namespace

void DistilDriver::persistPeople(Instant now, const std::vector<std::int64_t>& seeds) {
  bool any = false;
  for (auto id : seeds) {
    auto stored = data_->sightings(id);
    if (stored.empty()) continue;
    std::vector<Sighting> converted;
    converted.reserve(stored.size());
    for (const auto& s : stored) converted.push_back(convert(s));
    sightingsByMoment_[id] = std::move(converted);
    any = true;
  }
  if (!any) return;
  std::vector<Sighting> all;
  for (const auto& [id, list] : sightingsByMoment_) all.insert(all.end(), list.begin(), list.end());
  if (all.empty()) return;
  auto ids = data_->selfIDs();
  auto names = data_->selfNames();
  std::set<std::string> selfIDs(ids.begin(), ids.end()), selfNames(names.begin(), names.end());
  for (const auto& p : PersonResolver::cluster(all, selfIDs, selfNames, "tile")) {
    if (p.isSure) {
      data_->upsertPerson(p.id, p.names.empty() ? p.id : p.names.front());
      for (const auto& e : p.emails) data_->bindStrongID(e, p.id, "sighting");
      for (const auto& n : p.names) data_->addPersonName(p.id, n, "sighting");
    } else {
      data_->upsertMaybe(p.id, p.names.empty() ? std::string() : p.names.front(), now);
    }
  }
}

// ---- learned caches -----------------------------------------------------------------------------------

std::optional<std::pair<std::string, std::string>> DistilDriver::spokenTracker(std::string_view ref) {
  if (ref.size() < 7) return std::nullopt;
  auto rest = ref.substr(7);
  if (rest.find('#') != std::string_view::npos || rest.find('/') != std::string_view::npos) return std::nullopt;
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (start <= rest.size()) {
    auto colon = rest.find(':', start);
    auto piece = rest.substr(start, colon == std::string_view::npos ? std::string_view::npos : colon - start);
    if (!piece.empty()) parts.push_back(piece);
    if (colon == std::string_view::npos) break;
    start = colon + 1;
  }
  if (parts.size() != 2) return std::nullopt;
  auto code = parts[1];
  auto dash = code.find('-');
  if (dash == std::string_view::npos || dash == 0) return std::nullopt;
  auto prefix = code.substr(0, dash);
  for (const auto& sc : reftext::scalars(prefix))
    if (!reftext::isLetterOrDigit(sc.cp)) return std::nullopt;
  return std::make_pair(reftext::upper(prefix), std::string(parts[0]));
}

void DistilDriver::persistCaches(const std::vector<std::int64_t>& seeds) {
  for (auto id : seeds) {
    auto list = data_->entities(id);
    if (auto project = firstWith(list, "project:"))
      if (auto first = firstWith(list, "firstcommit:")) data_->putAlias(*first, *project);
    for (const auto& r : list)
      if (r.starts_with("ticket:"))
        if (auto t = spokenTracker(r)) data_->putTracker(t->first, t->second, "prefix", false);
  }
}

std::optional<std::string> DistilDriver::mineTitle(const std::string& ref, bool moved) {
  if (!moved) {
    auto it = minedTitles_.find(ref);
    return it == minedTitles_.end() ? std::nullopt : it->second.title;
  }
  std::vector<std::int64_t> ids;
  try {
    ids = data_->momentIDs(ref);
  } catch (const std::exception&) {
    ids.clear();
  }
  std::vector<std::pair<std::int64_t, Bytes>> collected;
  for (auto it = ids.rbegin(); it != ids.rend() && collected.size() < 3; ++it) {
    try {
      if (auto boxes = data_->lineBoxes(*it)) collected.emplace_back(*it, std::move(*boxes));
    } catch (const std::exception&) {
    }
  }
  if (collected.empty()) {
    minedTitles_.erase(ref);
    return std::nullopt;
  }
  auto upTo = collected.front().first;
  if (auto it = minedTitles_.find(ref); it != minedTitles_.end() && it->second.upTo == upTo) return it->second.title;
  std::vector<std::optional<std::string>> titles;
  for (const auto& [id, boxes] : collected) {
    std::optional<std::string> text;
    try {
      text = data_->text(id);
    } catch (const std::exception&) {
      text.reset();
    }
    titles.push_back(text ? SessionTitleOCR::topRowTitle(LineBoxes::lines(*text, boxes)) : std::nullopt);
  }
  auto title = SessionTitleOCR::vote(titles);
  minedTitles_[ref] = MinedTitle{upTo, title};
  try {
    data_->putMinedTitle(ref, upTo, title);
  } catch (const std::exception&) {
  }
  if (title) Trace::log("distil", [&] { return "screen-mined session title for " + ref + ": \"" + *title + "\""; });
  return title;
}

}  // namespace quorvan::engine
