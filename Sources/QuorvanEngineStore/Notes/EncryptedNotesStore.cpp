#include "QuorvanEngineStore/Notes/EncryptedNotesStore.h"

#include <map>

#include "QuorvanEngine/Notes/MemoryPath.h"
#include "QuorvanEngineStore/MemoryRemovals.h"
#include "QuorvanEngineStore/RecallIndex.h"
#include "QuorvanEngineStore/internal/StoreColumns.h"

namespace quorvan::store {

using engine::Instant;
using engine::Note;
using engine::NoteFilters;
using sql::Connection;
using sql::Row;
using sql::Value;

namespace {

constexpr const char* kColumns = "id, text, why, writer, created_at, edited_at, kind, path, filters, title, subagent, session";

Note decode(const Row& r) {
  Note n;
  n.id = r.get<std::int64_t>("id");
  n.text = r.get<std::string>("text");
  n.why = r.get<std::string>("why");
  n.writer = r.get<std::string>("writer");
  n.createdAt = StoreColumns::storedTime(r, "created_at");
  // An edit time that is no date leaves the note shown as never edited.
  if (auto e = r.get<std::optional<double>>("edited_at"); e && StoreColumns::isStoredTime(*e))
    n.editedAt = Instant(*e);
  n.kind = r.get<std::string>("kind");
  n.path = r.get<std::string>("path");
  n.filters = engine::FiltersJSON::decode(r.get<std::optional<std::string>>("filters"));
  n.title = r.get<std::optional<std::string>>("title");
  n.subagent = r.get<std::optional<std::string>>("subagent");
  n.session = r.get<std::optional<std::string>>("session");
  return n;
}

// decode(), or none (noted as unreadable) for a row an old build left with a value no
// note holds (a time stored as a word); a single-note read then finds no note.
std::optional<Note> readable(const Row& r) {
  std::optional<Note> out;
  StoreColumns::eachRow("note", r, [&](const Row& row) { out = decode(row); });
  return out;
}

Value filtersColumn(const NoteFilters& filters) {
  if (filters.empty()) return Value();
  return Value(engine::FiltersJSON::encode(filters));
}

Value titleColumn(const std::string& title) {
  if (title.empty()) return Value();
  return Value(title);
}

// One UPDATE of the given assignments (always starting with the edit stamp), then the
// re-index and the vector drop, inside the caller's transaction.
void updateNote(Connection& c, std::int64_t id, Instant at, const std::optional<std::string>& text,
                const std::optional<std::string>& why, const std::optional<std::string>& kind,
                const std::optional<std::string>& path, const std::optional<NoteFilters>& filters,
                const std::optional<std::string>& title) {
  std::string assignments = "edited_at = ?";
  sql::Arguments args{at.seconds};
  auto add = [&](const char* column, Value v) {
    assignments += std::string(", ") + column + " = ?";
    args.push_back(std::move(v));
  };
  if (text) add("text", *text);
  if (why) add("why", *why);
  if (kind) add("kind", *kind);
  if (path) add("path", *path);
  if (filters) add("filters", filtersColumn(*filters));
  if (title) add("title", titleColumn(*title));
  args.emplace_back(id);
  c.execute("UPDATE note SET " + assignments + " WHERE id = ?", args);
  RecallIndex::writeNote(c, id);
  RecallIndex::deleteFingerprint(c, id);
}

}  // namespace

EncryptedNotesStore::EncryptedNotesStore(std::shared_ptr<sql::DatabaseWriter> data) : data_(std::move(data)) {}

void EncryptedNotesStore::setIdLedger(std::shared_ptr<engine::IdLedger> ledger) {
  std::lock_guard hold(ledgerLock_);
  ledger_ = std::move(ledger);
}

std::int64_t EncryptedNotesStore::writeNote(const std::string& text, const std::string& why, const std::string& writer,
                                            const std::string& kind, const std::string& path, const NoteFilters& filters,
                                            const std::optional<std::string>& title,
                                            const std::optional<std::string>& subagent,
                                            const std::optional<std::string>& session, Instant at) {
  std::shared_ptr<engine::IdLedger> ledger;
  {
    std::lock_guard hold(ledgerLock_);
    ledger = ledger_;
  }
  const std::int64_t id = data_->write([&](Connection& c) {
    c.execute(
        "INSERT INTO note (text, why, writer, created_at, kind, path, filters, title, subagent, session) "
        "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
        {text, why, writer, at.seconds, kind, path, filtersColumn(filters), title, subagent, session});
    const std::int64_t newID = c.lastInsertRowid();
    // The id's count (sqlite_sequence) commits with the row; the ledger outside the
    // store covers it before the commit, hence before anyone is told the id.
    if (ledger) ledger->cover(newID);
    RecallIndex::writeNote(c, newID);
    return newID;
  });
  notifyChanged(id);
  return id;
}

bool EncryptedNotesStore::remove(std::int64_t id) {
  const bool removed = data_->write([&](Connection& c) {
    c.execute("DELETE FROM note WHERE id = ?", {id});
    const bool changed = c.changes() > 0;
    if (changed) MemoryRemovals::count(c, 1);
    c.execute("DELETE FROM note_fts WHERE rowid = ?", {id});
    c.execute("DELETE FROM fingerprint WHERE note_id = ?", {id});
    return changed;
  });
  if (removed) notifyDeleted(id);
  return removed;
}

bool EncryptedNotesStore::editNote(std::int64_t id, const std::optional<std::string>& text,
                                   const std::optional<std::string>& why, const std::optional<std::string>& kind,
                                   const std::optional<std::string>& path, const std::optional<NoteFilters>& filters,
                                   const std::optional<std::string>& title, Instant at) {
  const bool found = data_->write([&](Connection& c) {
    auto exists = c.scalar<bool>("SELECT EXISTS(SELECT 1 FROM note WHERE id = ?)", {id});
    if (!exists || !*exists) return false;
    updateNote(c, id, at, text, why, kind, path, filters, title);
    return true;
  });
  if (found) notifyChanged(id);
  return found;
}

engine::NoteMergeOutcome EncryptedNotesStore::editAtomic(std::int64_t id, Instant at,
                                                         const engine::NoteTransform& transform) {
  auto outcome = data_->write([&](Connection& c) {
    auto row = c.queryOne(std::string("SELECT ") + kColumns + " FROM note WHERE id = ?", {id});
    const auto current = row ? readable(*row) : std::nullopt;
    if (!current) return engine::NoteMergeOutcome::notFound();
    const engine::NoteMerge merge = transform(*current);
    if (const auto* b = std::get_if<engine::NoteMerge::Bounce>(&merge.value))
      return engine::NoteMergeOutcome::bounced(b->message);
    if (std::holds_alternative<engine::NoteMerge::NoChange>(merge.value)) return engine::NoteMergeOutcome::noChange();
    const auto& a = std::get<engine::NoteMerge::Apply>(merge.value);
    updateNote(c, id, at, a.text, a.why, std::nullopt, std::nullopt, a.filters, a.title);
    return engine::NoteMergeOutcome::applied();
  });
  if (outcome.kind == engine::NoteMergeOutcome::Case::applied) notifyChanged(id);
  return outcome;
}

bool EncryptedNotesStore::raiseRulesFileRev(std::int64_t id, std::int64_t from, std::int64_t to) {
  if (from >= to) return false;
  return data_->write([&](Connection& c) {
    auto row = c.queryOne("SELECT kind, filters FROM note WHERE id = ?", {id});
    if (!row) return false;
    auto kind = row->get<std::optional<std::string>>("kind");
    if (!kind || *kind != engine::MemoryPath::rulesFileKind) return false;
    NoteFilters filters = engine::FiltersJSON::decode(row->get<std::optional<std::string>>("filters"));
    const std::string key(engine::MemoryPath::rulesFileRevKey);
    auto it = filters.find(key);
    if (it == filters.end()) return false;
    auto current = engine::filterInteger(it->second);
    if (!current || *current != from) return false;
    it->second = engine::FilterValue::number(static_cast<double>(to));
    c.execute("UPDATE note SET filters = ? WHERE id = ?", {engine::FiltersJSON::encode(filters), id});
    return c.changes() > 0;
  });
}

std::vector<Note> EncryptedNotesStore::notes() {
  return data_->read([](Connection& c) {
    std::vector<Note> out;
    StoreColumns::eachReadable(c, "note", std::string("SELECT ") + kColumns + " FROM note ORDER BY id", {},
                               [&](const Row& r) { out.push_back(decode(r)); });
    return out;
  });
}

void EncryptedNotesStore::mapPath(const std::string& folder, const std::string& path) {
  data_->write([&](Connection& c) { c.execute("INSERT OR REPLACE INTO path_map (folder, path) VALUES (?, ?)", {folder, path}); });
}

std::vector<engine::PathMapping> EncryptedNotesStore::pathMappings() {
  return data_->read([](Connection& c) {
    std::vector<engine::PathMapping> out;
    StoreColumns::eachReadable(c, "path_map", "SELECT folder, path FROM path_map ORDER BY folder", {},
                               [&](const Row& r) { out.push_back({r.get<std::string>(0), r.get<std::string>(1)}); });
    return out;
  });
}

// Tallied here, a row of two small columns per note: a GROUP BY sorts the whole table
// first (the table has no index on path), which took longer than reading it.
std::vector<engine::PathCount> EncryptedNotesStore::pathCounts() {
  std::map<std::string, engine::PathCount> tally;
  data_->read([&](Connection& c) {
    StoreColumns::eachReadable(c, "note", "SELECT path, kind IS 'rule' FROM note", {}, [&](const Row& r) {
      auto path = r.get<std::string>(0);
      const bool rule = r.get<std::int64_t>(1) != 0;
      auto [it, made] = tally.try_emplace(path);
      if (made) it->second.path = std::move(path);
      ++(rule ? it->second.behaviours : it->second.notes);
    });
  });
  std::vector<engine::PathCount> out;
  out.reserve(tally.size());
  for (auto& [path, count] : tally) out.push_back(std::move(count));
  return out;
}

// The newest notes first, stopping at the first under the path: a memory is most often
// filed where the last ones went, so the answer costs the notes filed elsewhere since,
// not the store (the table has no index on path). A path nothing holds reads the table.
bool EncryptedNotesStore::holdsPath(const std::string& path) {
  return data_->read([&](Connection& c) {
    return c.queryOne("SELECT id FROM note WHERE path = ? ORDER BY id DESC LIMIT 1", {path}).has_value();
  });
}

std::vector<engine::PathKindCount> EncryptedNotesStore::pathKindCounts() {
  return data_->read([](Connection& c) {
    std::vector<engine::PathKindCount> out;
    StoreColumns::eachReadable(c, "note", "SELECT path, kind, COUNT(*) AS n FROM note GROUP BY path, kind", {}, [&](const Row& r) {
      out.push_back({r.get<std::string>("path"), r.get<std::string>("kind"), r.get<std::int64_t>("n")});
    });
    return out;
  });
}

std::optional<Note> EncryptedNotesStore::note(std::int64_t id) {
  return data_->read([&](Connection& c) -> std::optional<Note> {
    auto row = c.queryOne(std::string("SELECT ") + kColumns + " FROM note WHERE id = ?", {id});
    if (!row) return std::nullopt;
    return readable(*row);
  });
}

std::vector<engine::NoteTextRow> EncryptedNotesStore::noteTexts() {
  return data_->read([](Connection& c) {
    std::vector<engine::NoteTextRow> out;
    StoreColumns::eachReadable(c, "note", "SELECT id, created_at, text FROM note ORDER BY id", {}, [&](const Row& r) {
      out.push_back({r.get<std::int64_t>(0), Instant(r.get<double>(1)), r.get<std::string>(2)});
    });
    return out;
  });
}

std::vector<engine::Behaviour> EncryptedNotesStore::behaviours() {
  return data_->read([](Connection& c) {
    std::vector<engine::Behaviour> out;
    StoreColumns::eachReadable(c, "note", "SELECT path, text, id FROM note WHERE kind = 'rule' ORDER BY id", {},
                               [&](const Row& r) { out.push_back({r.get<std::string>(0), r.get<std::string>(1)}); });
    return out;
  });
}

std::int64_t EncryptedNotesStore::noteCount() {
  return data_->read([](Connection& c) { return c.scalar<std::int64_t>("SELECT COUNT(*) FROM note").value_or(0); });
}

std::vector<Note> EncryptedNotesStore::listByKind(const std::string& kind, const std::optional<std::string>& pathPrefix,
                                                  const std::optional<NoteFilters>& filters) {
  auto rows = data_->read([&](Connection& c) {
    std::vector<Note> out;
    StoreColumns::eachReadable(c, "note", std::string("SELECT ") + kColumns + " FROM note WHERE kind = ? ORDER BY id DESC",
                               {kind}, [&](const Row& r) { out.push_back(decode(r)); });
    return out;
  });
  std::vector<Note> out;
  for (auto& n : rows) {
    if (!engine::KindFilter::inScope(n.path, pathPrefix)) continue;
    if (filters && !filters->empty() && !engine::FilterMatch::matches(n.filters, *filters)) continue;
    out.push_back(std::move(n));
  }
  return out;
}

// The scope is matched in the query as KindFilter::inScope matches it (the path itself,
// or a path below it, byte for byte), and only the kind and the filter text are read:
// notes are tallied by the two, and each distinct filter text is decoded once, the key
// census counting its keys by the notes that hold it (most notes share a few texts, or
// have none).
std::vector<engine::KindCount> EncryptedNotesStore::kindCounts(const std::optional<std::string>& pathPrefix) {
  std::string query = "SELECT kind, filters FROM note";
  sql::Arguments args;
  if (pathPrefix && *pathPrefix != engine::MemoryPath::root) {
    query += " WHERE path = ?1 OR substr(path, 1, length(?1) + 1) = ?1 || '/'";
    args.emplace_back(*pathPrefix);
  }
  // kind -> filter text (absent as none) -> notes
  std::map<std::string, std::map<std::optional<std::string>, std::int64_t>> tally;
  data_->read([&](Connection& c) {
    StoreColumns::eachReadable(c, "note", query, args, [&](const Row& r) {
      ++tally[r.get<std::string>(0)][r.get<std::optional<std::string>>(1)];
    });
  });
  std::map<std::string, std::int64_t> counts;
  std::map<std::string, std::map<std::string, std::int64_t>> keys;
  for (const auto& [kind, texts] : tally) {
    auto& count = counts[kind];
    auto& census = keys[kind];
    for (const auto& [text, n] : texts) {
      count += n;
      for (const auto& entry : engine::FiltersJSON::decode(text)) census[entry.first] += n;
    }
  }
  std::vector<engine::KindCount> out;
  for (const auto& [kind, count] : engine::KindFilter::orderKindCounts(counts))
    out.push_back({kind, count, engine::FilterCensus::orderCounts(keys[kind])});
  return out;
}

bool EncryptedNotesStore::writeFingerprint(std::int64_t id, const std::vector<float>& vector, const std::string& model,
                                           Instant at, std::optional<Instant> editedAt) {
  return data_->write([&](Connection& c) { return RecallIndex::writeFingerprint(c, id, vector, model, at, editedAt); });
}

std::vector<std::pair<std::int64_t, std::vector<float>>> EncryptedNotesStore::fingerprints(const std::string& model) {
  return data_->read([&](Connection& c) { return RecallIndex::fingerprints(c, model); });
}

std::vector<std::int64_t> EncryptedNotesStore::unfingerprinted(const std::string& model) {
  return data_->read([&](Connection& c) { return RecallIndex::unfingerprinted(c, model); });
}

}  // namespace quorvan::store
