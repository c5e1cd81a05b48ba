#include "QuorvanEditorFaces/EditorMemoryFace.h"

#include <algorithm>
#include <map>
#include <set>

#include "QuorvanEditor/EditorRelevance.h"
#include "QuorvanFoundations/Text.h"

namespace quorvan::editor {

std::int64_t StatusGrouping::total() const {
  std::int64_t n = static_cast<std::int64_t>(archived.size());
  for (const auto& g : live) n += static_cast<std::int64_t>(g.rows.size());
  return n;
}

namespace MemoryFaceRules {

bool isWorkItem(std::string_view type) { return type == "ticket" || type == "focus"; }

StatusGrouping group(std::span<const EditorMemoryHit> rows) {
  StatusGrouping out;
  std::map<std::string, std::size_t> index;
  for (const auto& hit : rows) {
    const auto& f = hit.memory.filters;
    if (auto a = f.find("archived"); a != f.end() && a->second == "true") {
      out.archived.push_back(hit);
      continue;
    }
    auto s = f.find("status");
    std::string status = s == f.end() ? "no status" : s->second;
    auto [it, fresh] = index.emplace(status, out.live.size());
    if (fresh) out.live.push_back({status, {}});
    out.live[it->second].rows.push_back(hit);
  }
  std::stable_sort(out.live.begin(), out.live.end(), [](const auto& a, const auto& b) {
    if (a.rows.size() != b.rows.size()) return a.rows.size() > b.rows.size();
    return text::nfc(a.status) < text::nfc(b.status);
  });
  return out;
}

std::optional<std::string> capLine(const EditorAnswer& answer) {
  auto n = static_cast<std::int64_t>(answer.rows.size());
  if (!answer.ready() || n >= answer.total) return std::nullopt;
  return "Showing " + text::grouped(n) + " of " + text::grouped(answer.total) +
         " \xE2\x80\x94 scroll the flat list for the rest.";
}

}  // namespace MemoryFaceRules

namespace MemoriesFaceRules {

std::string countLine(const EditorAsk& ask, std::int64_t total, std::int64_t sliceTotal) {
  // The store answers a term with the memories that match it, so a term narrows the list
  // as chips do, and the line says by what.
  const auto term = text::trimmed(ask.term);
  if (!term.empty())
    return text::grouped(total) + " of " + text::grouped(sliceTotal) + " matching \u201C" + std::string(term) +
           "\u201D";
  if (ask.hasChips()) return text::grouped(total) + " of " + text::grouped(sliceTotal);
  return text::grouped(sliceTotal) + (sliceTotal == 1 ? " memory" : " memories");
}

std::vector<EditorMemorySort> sortWords(const EditorAsk& ask) {
  if (EditorText::tokenize(ask.term).empty()) return {EditorMemorySort::newest, EditorMemorySort::oldest};
  return {EditorMemorySort::relevance, EditorMemorySort::newest, EditorMemorySort::oldest};
}

std::string sortWord(EditorMemorySort sort) { return std::string(word(sort)); }

std::int64_t limitFor(std::int64_t visibleCount) { return std::max<std::int64_t>(visibleCount + 12, EditorAsk::page); }

std::int64_t paged(std::int64_t visibleCount, std::int64_t shown, std::int64_t total, std::int64_t step) {
  if (shown >= total) return visibleCount;
  return std::min(total, visibleCount + step);
}

std::optional<std::string> stateStrip(const EditorAnswer& answer) {
  using C = EditorAnswerState::Case;
  switch (answer.state.kind) {
    case C::pending:
      if (answer.rows.empty()) return std::string("Reading your memories\xE2\x80\xA6");
      return std::nullopt;
    case C::warming:
      return std::string("Searching your memories will be ready in a moment \xE2\x80\x94 the index is still building.");
    case C::failed:
      return answer.state.message;
    case C::settled:
      return std::nullopt;
  }
  return std::nullopt;
}

std::optional<std::string> emptyText(const EditorAnswer& answer, const EditorAsk& ask) {
  if (!answer.ready() || !answer.rows.empty()) return std::nullopt;
  if (answer.unsearchable) return EditorText::unsearchableSentence(ask.term);
  if (!ask.term.empty()) return "Nothing matches \xE2\x80\x9C" + ask.term + "\xE2\x80\x9D.";
  return std::string("Nothing here yet.");
}

std::vector<std::pair<std::string, std::string>> orderedFilters(const EditorMemory& memory,
                                                                const std::vector<std::string>& keyOrder) {
  std::vector<std::pair<std::string, std::string>> out;
  std::set<std::string> taken;
  for (const auto& k : keyOrder)
    if (auto it = memory.filters.find(k); it != memory.filters.end() && taken.insert(k).second)
      out.emplace_back(k, it->second);
  for (const auto& [k, v] : memory.filters)
    if (!taken.count(k)) out.emplace_back(k, v);
  return out;
}

void toggle(EditorAsk& ask, const std::string& key, const EditorCount& row) {
  std::set<EditorPick> picks;
  if (auto it = ask.filters.find(key); it != ask.filters.end()) picks = it->second;
  auto found = std::find_if(picks.begin(), picks.end(), [&](const auto& p) { return p.name == row.name; });
  if (found != picks.end()) {
    picks.erase(found);
  } else {
    picks.insert(EditorPick::of(row));
  }
  if (picks.empty()) {
    ask.filters.erase(key);
  } else {
    ask.filters[key] = picks;
  }
}

std::string cardTitle(std::string_view title) {
  std::string out;
  std::size_t kept = 0;
  bool cut = false;
  // Bytes bound characters from above: a short title needs no counting.
  const bool counted = title.size() > titleCharacters;
  const auto pieces = counted ? text::graphemes(title) : std::vector<std::string>{std::string(title)};
  for (const auto& piece : pieces) {
    if (counted && kept == titleCharacters) {
      cut = true;
      break;
    }
    out += piece;
    ++kept;
  }
  // One line: breaks become spaces.
  for (auto& c : out)
    if (c == '\n' || c == '\r' || c == '\t') c = ' ';
  if (cut) out = std::string(text::trimmed(out)) + "\u2026";
  return out;
}

}  // namespace MemoriesFaceRules

MemoriesFaceModel::MemoriesFaceModel(AskWriter writeAsk, std::string scopeKey, std::int64_t pageStep)
    : writeAsk_(std::move(writeAsk)), scopeKey_(std::move(scopeKey)), pageStep_(pageStep) {}

void MemoriesFaceModel::askChanged(const EditorAsk& ask) {
  if (!seen_) {
    ask_ = ask;
    seen_ = true;
    return;
  }
  const EditorAsk before = std::exchange(ask_, ask);
  if (before.type != ask.type) {
    openPanel_.reset();
    setVisibleCount(pageStep_);
  } else if (before.term != ask.term || before.filters != ask.filters || before.scopes != ask.scopes ||
             before.sort != ask.sort) {
    setVisibleCount(pageStep_);
  }
}

std::int64_t MemoriesFaceModel::shownCount(const EditorAnswer& answer) const {
  return std::min(visibleCount_, static_cast<std::int64_t>(answer.rows.size()));
}

void MemoriesFaceModel::cardAppeared(std::int64_t index, const EditorAnswer& answer) {
  const auto shown = shownCount(answer);
  if (index != shown - 1) return;
  const auto next = MemoriesFaceRules::paged(visibleCount_, shown, answer.total, pageStep_);
  setVisibleCount(next);
}

void MemoriesFaceModel::toEnd(const EditorAnswer& answer) {
  if (answer.total > visibleCount_) setVisibleCount(answer.total);
}

void MemoriesFaceModel::grewAbove(std::int64_t added) {
  if (added > 0) setVisibleCount(visibleCount_ + added);
}

// Writing the limit changes the ask, so the shell asks the store again.
void MemoriesFaceModel::setVisibleCount(std::int64_t n) {
  if (n == visibleCount_) return;
  visibleCount_ = n;
  const auto limit = MemoriesFaceRules::limitFor(n);
  writeAsk_([limit](EditorAsk& a) { a.limit = limit; });
}

MemoriesChipBar MemoriesFaceModel::bar(const EditorAnswer& answer) const {
  MemoriesChipBar out;
  MemoriesChip scope{scopeKey_, true, static_cast<std::int64_t>(ask_.scopes.size()), {}};
  for (const auto& c : answer.scopeCounts) scope.rows.push_back({c.name, c.count, ask_.scopes.count(c.name) > 0});
  out.chips.push_back(std::move(scope));
  for (const auto& k : answer.filterKeyCounts) {
    std::set<std::string> picked;
    if (auto it = ask_.filters.find(k.name); it != ask_.filters.end()) picked = names(it->second);
    MemoriesChip chip{k.name, false, static_cast<std::int64_t>(picked.size()), {}};
    if (auto v = answer.filterValueCounts.find(k.name); v != answer.filterValueCounts.end())
      for (const auto& c : v->second) chip.rows.push_back({c.name, c.count, picked.count(c.name) > 0});
    out.chips.push_back(std::move(chip));
  }
  out.clear = ask_.hasChips();
  return out;
}

void MemoriesFaceModel::pressChip(const std::string& key) {
  if (openPanel_ == key) {
    openPanel_.reset();
  } else {
    openPanel_ = key;
  }
}

void MemoriesFaceModel::toggleScope(const std::string& scope) {
  writeAsk_([scope](EditorAsk& a) {
    if (!a.scopes.erase(scope)) a.scopes.insert(scope);
  });
}

void MemoriesFaceModel::toggleFilter(const std::string& key, const std::string& label, const EditorAnswer& answer) {
  EditorCount row{label, 0, {}};
  if (auto v = answer.filterValueCounts.find(key); v != answer.filterValueCounts.end()) {
    auto found = std::find_if(v->second.begin(), v->second.end(), [&](const auto& c) { return c.name == label; });
    if (found != v->second.end()) row = *found;
  }
  writeAsk_([key, row](EditorAsk& a) { MemoriesFaceRules::toggle(a, key, row); });
}

void MemoriesFaceModel::clearScopes() {
  writeAsk_([](EditorAsk& a) { a.scopes.clear(); });
}

void MemoriesFaceModel::clearFilter(const std::string& key) {
  writeAsk_([key](EditorAsk& a) { a.filters.erase(key); });
}

void MemoriesFaceModel::clearAll() {
  writeAsk_([](EditorAsk& a) { a.filters.clear(); });
  writeAsk_([](EditorAsk& a) { a.scopes.clear(); });
}

}  // namespace quorvan::editor
