#include "QuorvanEngine/Notes/InMemoryNotesStore.h"

#include "QuorvanEngine/Notes/MemoryPath.h"

namespace quorvan::engine {
namespace {

// The replacement of a stored note by an edit: given fields win, "" clears the title.
void applyEdit(Note& n, const std::optional<std::string>& text, const std::optional<std::string>& why,
               const std::optional<std::string>& kind, const std::optional<std::string>& path,
               const std::optional<NoteFilters>& filters, const std::optional<std::string>& title, Instant at) {
  if (text) n.text = *text;
  if (why) n.why = *why;
  if (kind) n.kind = *kind;
  if (path) n.path = *path;
  if (filters) n.filters = *filters;
  if (title) n.title = title->empty() ? std::nullopt : title;
  n.editedAt = at;
}

}  // namespace

std::int64_t InMemoryNotesStore::writeNote(const std::string& text, const std::string& why, const std::string& writer,
                                           const std::string& kind, const std::string& path, const NoteFilters& filters,
                                           const std::optional<std::string>& title,
                                           const std::optional<std::string>& subagent,
                                           const std::optional<std::string>& session, Instant at) {
  std::int64_t id;
  {
    std::lock_guard<std::mutex> g(lock_);
    id = nextID_++;
    rows_[id] = Note{id, text, why, writer, at, std::nullopt, kind, path, filters, title, subagent, session};
  }
  notifyChanged(id);
  return id;
}

bool InMemoryNotesStore::remove(std::int64_t id) {
  bool removed;
  {
    std::lock_guard<std::mutex> g(lock_);
    removed = rows_.erase(id) > 0;
  }
  if (removed) notifyDeleted(id);
  return removed;
}

bool InMemoryNotesStore::editNote(std::int64_t id, const std::optional<std::string>& text,
                                  const std::optional<std::string>& why, const std::optional<std::string>& kind,
                                  const std::optional<std::string>& path, const std::optional<NoteFilters>& filters,
                                  const std::optional<std::string>& title, Instant at) {
  {
    std::lock_guard<std::mutex> g(lock_);
    auto it = rows_.find(id);
    if (it == rows_.end()) return false;
    applyEdit(it->second, text, why, kind, path, filters, title, at);
  }
  notifyChanged(id);
  return true;
}

NoteMergeOutcome InMemoryNotesStore::editAtomic(std::int64_t id, Instant at, const NoteTransform& transform) {
  NoteMergeOutcome outcome;
  {
    std::lock_guard<std::mutex> g(lock_);
    auto it = rows_.find(id);
    if (it == rows_.end()) return NoteMergeOutcome::notFound();
    const Note copy = it->second;
    const NoteMerge merge = transform(copy);
    if (const auto* b = std::get_if<NoteMerge::Bounce>(&merge.value)) return NoteMergeOutcome::bounced(b->message);
    if (std::holds_alternative<NoteMerge::NoChange>(merge.value)) return NoteMergeOutcome::noChange();
    const auto& a = std::get<NoteMerge::Apply>(merge.value);
    applyEdit(it->second, a.text, a.why, std::nullopt, std::nullopt, a.filters, a.title, at);
    outcome = NoteMergeOutcome::applied();
  }
  notifyChanged(id);
  return outcome;
}

bool InMemoryNotesStore::raiseRulesFileRev(std::int64_t id, std::int64_t from, std::int64_t to) {
  if (from >= to) return false;
  std::lock_guard<std::mutex> g(lock_);
  auto it = rows_.find(id);
  if (it == rows_.end() || it->second.kind != MemoryPath::rulesFileKind) return false;
  auto rev = MemoryPath::rulesFileRev(it->second);
  if (!rev || *rev != from) return false;
  it->second.filters[std::string(MemoryPath::rulesFileRevKey)] = FilterValue::number(static_cast<double>(to));
  return true;
}

std::vector<Note> InMemoryNotesStore::notes() {
  std::lock_guard<std::mutex> g(lock_);
  std::vector<Note> out;
  out.reserve(rows_.size());
  for (const auto& [id, n] : rows_) out.push_back(n);
  return out;
}

void InMemoryNotesStore::mapPath(const std::string& folder, const std::string& path) {
  std::lock_guard<std::mutex> g(lock_);
  registry_[folder] = path;
}

std::vector<PathMapping> InMemoryNotesStore::pathMappings() {
  std::lock_guard<std::mutex> g(lock_);
  std::vector<PathMapping> out;
  for (const auto& [folder, path] : registry_) out.push_back({folder, path});
  return out;
}

std::vector<PathCount> InMemoryNotesStore::pathCounts() {
  std::lock_guard<std::mutex> g(lock_);
  std::map<std::string, PathCount> byPath;
  for (const auto& [id, n] : rows_) {
    auto& rec = byPath[n.path];
    rec.path = n.path;
    if (n.kind == MemoryPath::ruleKind)
      ++rec.behaviours;
    else
      ++rec.notes;
  }
  std::vector<PathCount> out;
  for (auto& [p, rec] : byPath) out.push_back(rec);
  return out;
}

std::vector<PathKindCount> InMemoryNotesStore::pathKindCounts() {
  std::lock_guard<std::mutex> g(lock_);
  std::map<std::pair<std::string, std::string>, std::int64_t> counts;
  for (const auto& [id, n] : rows_) ++counts[{n.path, n.kind}];
  std::vector<PathKindCount> out;
  for (const auto& [key, c] : counts) out.push_back({key.first, key.second, c});
  return out;
}

std::optional<Note> InMemoryNotesStore::note(std::int64_t id) {
  std::lock_guard<std::mutex> g(lock_);
  auto it = rows_.find(id);
  if (it == rows_.end()) return std::nullopt;
  return it->second;
}

std::vector<NoteTextRow> InMemoryNotesStore::noteTexts() {
  std::lock_guard<std::mutex> g(lock_);
  std::vector<NoteTextRow> out;
  for (const auto& [id, n] : rows_) out.push_back({id, n.createdAt, n.text});
  return out;
}

std::vector<Behaviour> InMemoryNotesStore::behaviours() {
  std::lock_guard<std::mutex> g(lock_);
  std::vector<Behaviour> out;
  for (const auto& [id, n] : rows_)
    if (n.kind == MemoryPath::ruleKind) out.push_back({n.path, n.text});
  return out;
}

std::vector<Note> InMemoryNotesStore::listByKind(const std::string& kind, const std::optional<std::string>& pathPrefix,
                                                 const std::optional<NoteFilters>& filters) {
  std::lock_guard<std::mutex> g(lock_);
  static const NoteFilters none;
  const NoteFilters& wanted = filters ? *filters : none;
  std::vector<Note> out;
  for (auto it = rows_.rbegin(); it != rows_.rend(); ++it) {
    const Note& n = it->second;
    if (n.kind == kind && KindFilter::inScope(n.path, pathPrefix) && FilterMatch::matches(n.filters, wanted))
      out.push_back(n);
  }
  return out;
}

std::vector<KindCount> InMemoryNotesStore::kindCounts(const std::optional<std::string>& pathPrefix) {
  std::lock_guard<std::mutex> g(lock_);
  std::map<std::string, std::int64_t> counts;
  std::map<std::string, std::vector<NoteFilters>> maps;
  for (const auto& [id, n] : rows_) {
    if (!KindFilter::inScope(n.path, pathPrefix)) continue;
    ++counts[n.kind];
    maps[n.kind].push_back(n.filters);
  }
  std::vector<KindCount> out;
  for (const auto& [kind, count] : KindFilter::orderKindCounts(counts))
    out.push_back({kind, count, FilterCensus::order(maps[kind])});
  return out;
}

std::int64_t InMemoryNotesStore::noteCount() {
  std::lock_guard<std::mutex> g(lock_);
  return static_cast<std::int64_t>(rows_.size());
}

}  // namespace quorvan::engine
