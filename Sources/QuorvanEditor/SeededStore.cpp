#include "QuorvanEditor/SeededStore.h"

#include <algorithm>

#include "QuorvanFoundations/Text.h"
#include "QuorvanWire/ContractRepliesText.h"
#include "QuorvanWire/ScopePath.h"

namespace quorvan::editor {

namespace {

void walk(const EditorScope& s, std::vector<EditorMemoryHit>& out) {
  for (const auto& m : s.memories) out.push_back({m, s.id, 0});
  for (const auto& c : s.children) walk(c, out);
}

// The whole term as one piece, case ignored.
std::vector<EditorMemoryHit> searched(const std::vector<EditorMemoryHit>& hits, std::string_view term) {
  if (term.empty() || !SeededStore::narrowed(term)) return hits;
  const std::string needle = text::lower(term);
  std::vector<EditorMemoryHit> out;
  for (const auto& h : hits) {
    for (const auto* field : {&h.memory.title, &h.memory.why, &h.memory.body}) {
      if (text::lower(*field).find(needle) != std::string::npos) {
        out.push_back(h);
        break;
      }
    }
  }
  return out;
}

bool chipsMatch(const EditorMemoryHit& hit, const std::map<std::string, std::set<EditorPick>>& filters) {
  for (const auto& [key, picks] : filters) {
    if (picks.empty()) continue;
    const auto found = hit.memory.filters.find(key);
    if (found == hit.memory.filters.end()) return false;
    const bool any = std::any_of(picks.begin(), picks.end(), [&](const EditorPick& p) { return p.name == found->second; });
    if (!any) return false;
  }
  return true;
}

void filterCensus(const std::vector<EditorMemoryHit>& hits, const std::map<std::string, std::set<EditorPick>>& picks,
                  EditorAnswer& out) {
  std::set<std::string> keys;
  for (const auto& h : hits) {
    for (const auto& [k, v] : h.memory.filters) keys.insert(k);
  }
  for (const auto& key : keys) {
    auto others = picks;
    others.erase(key);
    std::vector<EditorMemoryHit> kept;
    for (const auto& h : hits) {
      if (chipsMatch(h, others)) kept.push_back(h);
    }
    std::vector<EditorCount> values;
    std::int64_t sum = 0;
    for (const auto& [value, count] : filterValueCounts(kept, key)) {
      values.push_back({value, count, {FilterValue::string(value)}});
      sum += count;
    }
    if (values.empty()) continue;
    out.filterValueCounts[key] = std::move(values);
    out.filterKeyCounts.push_back({key, sum, {}});
  }
  std::stable_sort(out.filterKeyCounts.begin(), out.filterKeyCounts.end(), [](const EditorCount& a, const EditorCount& b) {
    if (a.count != b.count) return a.count > b.count;
    return a.name < b.name;
  });
}

}  // namespace

SeededStore::SeededStore(SeedWorld seed) : seedWorld_(seed) { this->seed(seed); }

SeededStore::SeededStore(EditorWorld world) : SeededStore(seedWorldFrom(world).value_or(SeedWorld::someData)) {}

void SeededStore::seed(SeedWorld world) {
  seedWorld_ = world;
  data_ = SeedWorlds::build(world);
  const auto all = allMemories();
  typeCounts_ = census(typeCounts(all));
  // The scope board: each scope's own memories per type, in tree order.
  scopeBoard_.clear();
  std::function<void(const EditorScope&)> rows = [&](const EditorScope& s) {
    std::vector<EditorMemoryHit> own;
    for (const auto& m : s.memories) own.push_back({m, s.id, 0});
    scopeBoard_.push_back({s.id, s.folderPaths, census(typeCounts(own))});
    for (const auto& c : s.children) rows(c);
  };
  rows(data_.root);
}

std::vector<EditorMemoryHit> SeededStore::allMemories() const {
  std::vector<EditorMemoryHit> out;
  walk(data_.root, out);
  return out;
}

bool SeededStore::narrowed(std::string_view term) {
  const auto tokens = EditorText::tokenize(term);
  if (tokens.empty()) return true;
  return std::any_of(tokens.begin(), tokens.end(), [](const std::string& t) { return EditorText::searchable(t); });
}

EditorAnswer SeededStore::answer(const EditorAsk& ask) const {
  EditorAnswer out;
  out.ask = ask;
  out.state = {EditorAnswerState::Case::settled, {}};
  out.narrowed = narrowed(ask.term);
  // As the daemon's answer reads: a term with nothing to search in it lists nothing.
  out.unsearchable = !out.narrowed && !text::trimmed(ask.term).empty();
  out.order = EditorMemorySort::newest;
  if (ask.kind == EditorKind::moment) {
    const auto n = static_cast<std::int64_t>(data_.moments.size());
    out.total = out.sliceTotal = n;
    const std::int64_t from = std::min(std::max<std::int64_t>(ask.offset, 0), n);
    const std::int64_t count = std::min(n - from, std::max<std::int64_t>(ask.limit, 0));
    out.moments.assign(data_.moments.begin() + from, data_.moments.begin() + from + count);
    out.kindCounts[EditorKind::moment] = n;
    return out;
  }
  if (ask.kind == EditorKind::meeting) return out;

  const auto all = allMemories();
  const auto found = searched(all, ask.term);
  const auto typeOk = [&](const EditorMemoryHit& h) { return !ask.type || h.memory.type == *ask.type; };
  const auto scopeOk = [&](const EditorMemoryHit& h) { return wire::ScopePath::matches(h.scopeID, ask.scopes); };
  const auto chipOk = [&](const EditorMemoryHit& h) { return chipsMatch(h, ask.filters); };

  std::vector<EditorMemoryHit> matching, forTypes, forScopes, forFilters;
  for (const auto& h : found) {
    const bool t = typeOk(h), s = scopeOk(h), c = chipOk(h);
    if (t && s && c) matching.push_back(h);
    if (s && c) forTypes.push_back(h);
    if (t && c) forScopes.push_back(h);
    if (t && s) forFilters.push_back(h);
  }
  out.total = static_cast<std::int64_t>(matching.size());
  out.sliceTotal = static_cast<std::int64_t>(
      std::count_if(all.begin(), all.end(), [&](const EditorMemoryHit& h) { return typeOk(h); }));
  out.order = defaulting(ask.sort, !EditorText::tokenize(ask.term).empty());
  out.rows = paged(ordered(std::move(matching), out.order, ask.term, all), ask.offset, ask.limit);
  out.typeCounts = census(typeCounts(forTypes));
  out.scopeCounts = census(scopeCounts(forScopes));
  filterCensus(forFilters, ask.filters, out);
  return out;
}

void SeededStore::query(const EditorAsk& ask, Done<EditorAnswer> done) { done(answer(ask)); }

void SeededStore::detail(const std::string& id, Done<std::optional<EditorMemoryDetail>> done) {
  for (const auto& h : allMemories()) {
    if (h.memory.id == id) {
      done(EditorMemoryDetail{h.memory.id, h.memory.why, h.memory.body});
      return;
    }
  }
  done(std::nullopt);
}

void SeededStore::transcript(const std::string& meeting, Done<EditorTranscriptResult> done) {
  done(EditorTranscriptWords{EditorTranscript{meeting, std::nullopt, std::nullopt, {}, {}}});
}

void SeededStore::deleteLine(const std::string&, std::int64_t, const std::string&, Done<EditorLineDelete> done) {
  done(EditorFailed{std::string(refusal)});
}

void SeededStore::switchWorld(EditorWorld world) {
  const auto seedWorld = seedWorldFrom(world);
  if (!seedWorld || *seedWorld == seedWorld_) return;
  seed(*seedWorld);
  ++generation_;
  announce();
}

void SeededStore::resetWorld() {
  seed(seedWorld_);
  ++generation_;
  announce();
}

EditorRulesPicture SeededStore::picture(const std::string& scope) const {
  std::vector<std::pair<EditorRuleLine, std::map<std::string, std::string>>> rules;
  for (const auto& hit : allMemories()) {
    if (hit.memory.type != "rule" || !wire::ScopePath::inScope(hit.scopeID, scope)) continue;
    rules.push_back({{hit.memory.id, hit.memory.title, hit.scopeID}, hit.memory.filters});
  }
  EditorRulesPicture out;
  out.filed = EditorRulesFiles::grouped(rules, false);
  out.gap = EditorRulesGap::nothingCompiled(scope);  // a demo world compiles nothing for the agents
  return out;
}

void SeededStore::rulesPicture(const std::string& scope, Done<EditorRulesPicture> done) { done(picture(scope)); }

void SeededStore::editRuleLine(const std::string&, const std::string&, const std::string&,
                               Done<EditorWriteOutcome> done) {
  done(EditorWriteOutcome::refused(std::string(refusal)));
}

void SeededStore::addRule(const std::string&, const std::string&, const EditorRulePlacement&, const std::string&,
                          Done<EditorWriteOutcome> done) {
  done(EditorWriteOutcome::refused(std::string(refusal)));
}

void SeededStore::mapFolder(const std::string&, const std::string&, Done<EditorWriteOutcome> done) {
  done(EditorWriteOutcome::refused(std::string(refusal)));
}

void SeededStore::modRunReport(std::int64_t run, Done<EditorRunReport> done) {
  done(EditorRunReport{std::nullopt, wire::replytext::modRunUnknown(run)});
}

}  // namespace quorvan::editor
