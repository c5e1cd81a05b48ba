#include "QuorvanRecall/Store/EncryptedBrowseStore.h"

#include <algorithm>
#include <array>
#include <bit>
#include <chrono>
#include <map>
#include <thread>

#include "QuorvanEngine/Notes/NoteFilters.h"
#include "QuorvanEngineStore/EncryptedDataStore.h"
#include "QuorvanEngineStore/RepublishTimings.h"
#include "QuorvanEngineStore/IdChunks.h"
#include "QuorvanEngineStore/UnreadableRows.h"
#include "QuorvanRecall/Browse/BrowseIndex.h"

namespace quorvan::recall {

namespace {

constexpr const char* kInsertRow =
    "INSERT OR REPLACE INTO browse_row (kind, rid, id, type, scope, title, text, at, parent, filters)\n"
    "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)";
constexpr const char* kInsertTerm = "INSERT OR REPLACE INTO browse_term (kind, term, n, rows) VALUES (?, ?, ?, ?)";
constexpr std::size_t kPostingsPerStatement = 128;
static_assert(std::has_single_bit(kPostingsPerStatement), "remainders go in statements of half as many rows");
constexpr const char* kSetGen = "INSERT OR REPLACE INTO browse_gen (kind, gen) VALUES (?, ?)";

double uptime() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Views of `all` in pieces of `size` (the pieces are not copies: a republish of a large
// kind holds its rows once, not twice).
template <class T>
std::vector<std::span<const T>> slices(std::span<const T> all, std::size_t size) {
  std::vector<std::span<const T>> out;
  for (std::size_t from = 0; from < all.size(); from += size) out.push_back(all.subspan(from, std::min(size, all.size() - from)));
  return out;
}

}  // namespace

EncryptedBrowseStore::EncryptedBrowseStore(std::shared_ptr<sql::DatabaseWriter> truth, store::RepublishTimings* timings)
    : truth_(std::move(truth)), timings_(timings) {}

EncryptedBrowseStore::EncryptedBrowseStore(const store::EncryptedDataStore& store)
    : EncryptedBrowseStore(store.data(), &store.republishTimings()) {}

// A kind's stored number, read as the row holds it: one that is not a number (an old
// or damaged store) is noted as unreadable for health and read as absent, never thrown,
// so one bad row cannot keep the index from loading. The next write of it mends it.
std::optional<std::int64_t> EncryptedBrowseStore::storedGen(sql::Connection& db, const std::string& kind) {
  const auto row = db.queryOne("SELECT gen FROM browse_gen WHERE kind = ?", {kind});
  if (!row || row->size() == 0 || row->isNull(0)) return std::nullopt;
  if (const auto* n = std::get_if<std::int64_t>(&row->value(0).storage())) return *n;
  store::UnreadableRows::note("browse_gen:" + kind, "its generation is not a whole number");
  return std::nullopt;
}

bool EncryptedBrowseStore::liveIsAlternate(sql::Connection& db, const std::string& kind) {
  return storedGen(db, kind + "~live") == 1;
}

std::string EncryptedBrowseStore::liveCopy(sql::Connection& db, const std::string& kind) const {
  return copyName(kind, liveIsAlternate(db, kind));
}

std::int64_t EncryptedBrowseStore::generation(sql::Connection& db, const std::string& kind) {
  return storedGen(db, kind).value_or(0);
}

std::int64_t EncryptedBrowseStore::bumpGeneration(const std::string& kind, sql::Connection& db) {
  const auto g = generation(db, kind) + 1;
  db.execute(kSetGen, {kind, g});
  return g;
}

void EncryptedBrowseStore::clearCopy(sql::Connection& db, const std::string& copy) {
  db.execute("DELETE FROM browse_term WHERE kind = ?", {copy});
  db.execute("DELETE FROM browse_delta WHERE kind = ?", {copy});
  db.execute("DELETE FROM browse_row WHERE kind = ?", {copy});
}

sql::Arguments EncryptedBrowseStore::browseRowArguments(const std::string& copy, const BrowseRowRecord& r) {
  return {copy,
          r.rid,
          r.id,
          r.type,
          r.scope,
          r.title,
          r.text,
          r.at.seconds,
          sql::Value(r.parent),
          r.filters.empty() ? sql::Value() : sql::Value(engine::FiltersJSON::encode(r.filters))};
}

void EncryptedBrowseStore::insertCopy(sql::Connection& db, const std::string& copy,
                                      std::span<const BrowseRowRecord> rows, std::span<const BrowseTermBlob> terms) {
  for (const auto& t : terms) db.execute(kInsertTerm, {copy, t.term, t.n, sql::Blob(t.rows)});
  for (const auto& r : rows) db.execute(kInsertRow, browseRowArguments(copy, r));
}

BrowseRange EncryptedBrowseStore::range(sql::Connection& db, const std::string& copy, const std::string& prefix,
                                        std::int64_t g) {
  BrowseRange out;
  out.generation = g;
  // A prefix without an upper bound (the empty text, or one of only 0xFF bytes)
  // matches every term from the prefix on.
  const auto upper = BrowseIndex::upperBound(prefix);
  const std::string bound = upper ? " AND term < ?" : "";
  sql::Arguments args{copy, prefix};
  if (upper) args.emplace_back(*upper);
  const auto list = [&](const sql::RowView& row) {
    // Row by row: a list that cannot be read as its types is left out and noted.
    try {
      const auto n = row.integer(0);
      out.base.add(row.blob(1));
      ++out.terms;
      out.storedN += n;
    } catch (const std::exception& e) {
      store::UnreadableRows::note("browse_term:" + copy + ":" + prefix, e.what());
    }
  };
  // A short prefix's union, where it has one, stands for all its words' lists.
  if (const auto merged = BrowseIndex::unionTerm(prefix)) {
    db.forEachView("SELECT n, rows FROM browse_term WHERE kind = ? AND term = ?", {copy, *merged}, list);
  }
  // Each list is read in place and appended to the range's one buffer: a common
  // prefix has thousands of lists, and a buffer apiece cost more than reading them.
  if (out.terms == 0) db.forEachView("SELECT n, rows FROM browse_term WHERE kind = ? AND term >= ?" + bound, args, list);
  out.delta = db.column<std::int64_t>("SELECT rid FROM browse_delta WHERE kind = ? AND term >= ?" + bound, args);
  return out;
}

std::vector<BrowseRowRecord> EncryptedBrowseStore::pageRows(sql::Connection& db, const std::string& copy,
                                                            const std::vector<std::int64_t>& rids) {
  std::vector<BrowseRowRecord> out;
  if (rids.empty()) return out;
  std::map<std::int64_t, BrowseRowRecord> byRid;
  store::timeline::inChunks<std::int64_t>(
      rids,
      [&](const std::string& marks, const sql::Arguments& args) {
        db.forEach(
            "SELECT rid, id, type, scope, title, text, at, parent, filters FROM browse_row\n"
            "WHERE kind = ? AND rid IN (" + marks + ")",
            args, [&](const sql::Row& row) {
              // Row by row: one that cannot be read as its types is left out and noted.
              try {
                BrowseRowRecord r{row.get<std::int64_t>(0),
                                  row.get<std::string>(1),
                                  row.get<std::string>(2),
                                  row.get<std::string>(3),
                                  row.get<std::string>(4),
                                  row.get<std::string>(5),
                                  Instant(row.get<double>(6)),
                                  row.get<std::optional<std::string>>(7),
                                  engine::FiltersJSON::decode(row.get<std::optional<std::string>>(8))};
                byRid.insert_or_assign(r.rid, std::move(r));
              } catch (const std::exception& e) {
                const auto* rid = std::get_if<std::int64_t>(&row.value(0).storage());
                store::UnreadableRows::note("browse_row:" + copy + ":" + (rid ? std::to_string(*rid) : "?"), e.what());
              }
            });
      },
      {copy});
  for (auto rid : rids) {
    if (auto it = byRid.find(rid); it != byRid.end()) out.push_back(it->second);
  }
  return out;
}

std::int64_t EncryptedBrowseStore::browseReplace(const std::string& kind, const std::vector<BrowseRowRecord>& rows,
                                                 const std::vector<BrowseTermBlob>& terms) {
  return truth_->write([&](sql::Connection& db) {
    clearCopy(db, copyName(kind, false));
    clearCopy(db, copyName(kind, true));
    db.execute("INSERT OR REPLACE INTO browse_gen (kind, gen) VALUES (?, 0)", {kind + "~live"});
    insertCopy(db, copyName(kind, false), rows, terms);
    return bumpGeneration(kind, db);
  });
}

std::int64_t EncryptedBrowseStore::browseRepublish(const std::string& kind, const std::vector<BrowseRowRecord>& rows,
                                                   const std::vector<BrowseTermBlob>& terms) {
  browseStageBegin(kind);
  browseStage(kind, {}, terms);
  browseStage(kind, rows, {});
  return browsePromote(kind);
}

std::string EncryptedBrowseStore::stagingCopy(const std::string& kind) {
  return copyName(kind, !truth_->read([&](sql::Connection& db) { return liveIsAlternate(db, kind); }));
}

void EncryptedBrowseStore::browseStageBegin(const std::string& kind) {
  const auto target = stagingCopy(kind);
  truth_->write([&](sql::Connection& db) { clearCopy(db, target); });
}

void EncryptedBrowseStore::browseStage(const std::string& kind, std::span<const BrowseRowRecord> rows,
                                       std::span<const BrowseTermBlob> terms) {
  // Each piece is a write of its own, so the writer's lock is never held long and
  // the journal never grows by a whole kind.
  const auto target = stagingCopy(kind);
  for (const auto& slice : slices(terms, chunk)) {
    const auto start = uptime();
    truth_->write([&](sql::Connection& db) { insertCopy(db, target, {}, slice); });
    if (timings_) timings_->chunk(uptime() - start);
  }
  for (const auto& slice : slices(rows, chunk)) {
    const auto start = uptime();
    truth_->write([&](sql::Connection& db) { insertCopy(db, target, slice, {}); });
    if (timings_) timings_->chunk(uptime() - start);
  }
}

std::int64_t EncryptedBrowseStore::browsePromote(const std::string& kind) {
  const bool pending = !truth_->read([&](sql::Connection& db) { return liveIsAlternate(db, kind); });
  const auto retiring = copyName(kind, !pending);
  const auto start = uptime();
  const auto g = truth_->write([&](sql::Connection& db) {
    db.execute(kSetGen, {kind + "~live", pending ? 1 : 0});
    return bumpGeneration(kind, db);
  });
  if (timings_) timings_->promoted(uptime() - start, retiring);
  return g;
}

namespace {

// The retired copy goes a chunk of keys a write, each chunk one range of the key: its
// last key is found, and everything up to it deleted by one statement. A copy left by
// a backlog holds tens of millions of postings, and a statement a key kept the writer
// busy for minutes. The tables go in this order; a table found empty is passed over.
struct RetirePhase {
  const char* any;        // whether the copy has anything left in the table
  const char* last;       // the chunk's last key, when the copy has more than a chunk left
  const char* upTo;       // deletes up to that key
  const char* remaining;  // deletes the rest
};
constexpr RetirePhase retirePhases[] = {
    {"SELECT 1 FROM browse_term WHERE kind = ? LIMIT 1",
     "SELECT term FROM browse_term WHERE kind = ? ORDER BY term LIMIT 1 OFFSET ?",
     "DELETE FROM browse_term WHERE kind = ? AND term <= ?", "DELETE FROM browse_term WHERE kind = ?"},
    {"SELECT 1 FROM browse_row WHERE kind = ? LIMIT 1",
     "SELECT rid FROM browse_row WHERE kind = ? ORDER BY rid LIMIT 1 OFFSET ?",
     "DELETE FROM browse_row WHERE kind = ? AND rid <= ?", "DELETE FROM browse_row WHERE kind = ?"},
    {"SELECT 1 FROM browse_delta WHERE kind = ? LIMIT 1",
     "SELECT term, rid FROM browse_delta WHERE kind = ? ORDER BY term, rid LIMIT 1 OFFSET ?",
     "DELETE FROM browse_delta WHERE kind = ? AND (term, rid) <= (?, ?)", "DELETE FROM browse_delta WHERE kind = ?"},
};

}  // namespace

bool EncryptedBrowseStore::retireBatch(const std::string& copy, bool timed) {
  const auto start = uptime();
  const bool more = truth_->write([&](sql::Connection& db) {
    for (const auto& phase : retirePhases) {
      if (!db.queryOne(phase.any, {copy})) continue;
      const auto last = db.queryOne(phase.last, {copy, chunk - 1});
      if (!last) {
        db.execute(phase.remaining, {copy});
        continue;  // the table's last chunk: the write goes on to the next table's
      }
      sql::Arguments args{copy};
      for (std::size_t i = 0; i < last->size(); ++i) args.push_back(last->value(i));
      db.execute(phase.upTo, args);
      return true;
    }
    return false;
  });
  if (timed && timings_) timings_->retired(uptime() - start);
  return more;
}

void EncryptedBrowseStore::retire(const std::string& copy, bool timed) {
  for (;;) {
    const auto start = uptime();
    if (!retireBatch(copy, timed)) break;
    // Nothing waits on a retired copy: the writer is left free between chunks for as
    // long as a chunk took, so the cut, the captures and the passes that do wait on
    // it still get their turn while a large copy goes.
    std::this_thread::sleep_for(std::chrono::duration<double>(uptime() - start));
  }
}

void EncryptedBrowseStore::browseRetire(const std::string& kind) {
  const bool alternateLive = truth_->read([&](sql::Connection& db) { return liveIsAlternate(db, kind); });
  retire(copyName(kind, !alternateLive), true);
}

bool EncryptedBrowseStore::browseRetireSome(const std::string& kind, std::int64_t batches) {
  const bool alternateLive = truth_->read([&](sql::Connection& db) { return liveIsAlternate(db, kind); });
  const auto copy = copyName(kind, !alternateLive);
  for (std::int64_t i = 0; i < std::max<std::int64_t>(1, batches); ++i) {
    if (!retireBatch(copy, true)) return false;
  }
  return true;
}

std::int64_t EncryptedBrowseStore::browseAppend(const std::string& kind, const std::vector<BrowseRowRecord>& rows,
                                                const std::vector<BrowsePosting>& postings,
                                                const std::vector<std::int64_t>& dead) {
  return truth_->write([&](sql::Connection& db) {
    const auto copy = liveCopy(db, kind);
    for (auto rid : dead) {
      db.execute("DELETE FROM browse_row WHERE kind = ? AND rid = ?", {copy, rid});
      db.execute("DELETE FROM browse_delta WHERE kind = ? AND rid = ?", {copy, rid});
    }
    for (const auto& r : rows) db.execute(kInsertRow, browseRowArguments(copy, r));
    // An apply brings thousands of postings: many rows to a statement, so the cost
    // is the b-tree's, not a statement run per posting. What is left after the full
    // statements goes in statements of half as many rows, a quarter, ... one: the
    // writer keeps a few of them prepared, rather than a large program for every
    // length a remainder can have (they filled its statement cache with over 1 MB).
    static const auto statements = [] {
      std::array<std::string, std::bit_width(kPostingsPerStatement)> out;
      for (std::size_t k = 0; k < out.size(); ++k) {
        out[k] = "INSERT OR REPLACE INTO browse_delta (kind, term, rid) VALUES (?1, ?, ?)";
        for (std::size_t i = 1; i < (kPostingsPerStatement >> k); ++i) out[k] += ", (?1, ?, ?)";
      }
      return out;
    }();
    for (std::size_t from = 0; from < postings.size();) {
      std::size_t k = 0;
      while ((kPostingsPerStatement >> k) > postings.size() - from) ++k;
      const std::size_t n = kPostingsPerStatement >> k;
      sql::Arguments args{copy};
      args.reserve(1 + 2 * n);
      for (std::size_t i = from; i < from + n; ++i) {
        args.emplace_back(postings[i].term);
        args.emplace_back(postings[i].rid);
      }
      db.execute(statements[k], args);
      from += n;
    }
    return bumpGeneration(kind, db);
  });
}

BrowseRange EncryptedBrowseStore::browseRange(const std::string& kind, const std::string& prefix) {
  return truth_->read([&](sql::Connection& db) { return range(db, liveCopy(db, kind), prefix, generation(db, kind)); });
}

BrowseFetched EncryptedBrowseStore::browseFetch(const std::string& kind, const std::vector<std::int64_t>& rids) {
  return truth_->read([&](sql::Connection& db) {
    BrowseFetched out;
    out.generation = generation(db, kind);
    out.rows = pageRows(db, liveCopy(db, kind), rids);
    return out;
  });
}

BrowseCounted EncryptedBrowseStore::browseCounted(const std::string& kind, const std::vector<std::string>& prefixes,
                                                  const Page& page) {
  return truth_->read([&](sql::Connection& db) {
    BrowseCounted out;
    const auto copy = liveCopy(db, kind);
    out.generation = generation(db, kind);
    for (const auto& p : prefixes) out.ranges.push_back(range(db, copy, p, out.generation));
    out.rows = pageRows(db, copy, page(out.generation, out.ranges));
    return out;
  });
}

void EncryptedBrowseStore::browseForget(const std::string& kind) {
  retire(copyName(kind, false), false);
  retire(copyName(kind, true), false);
  truth_->write([&](sql::Connection& db) { db.execute("DELETE FROM browse_gen WHERE kind = ?", {kind + "~live"}); });
}

std::vector<EncryptedBrowseStore::TableBytes> EncryptedBrowseStore::browseTableBytes() {
  return truth_->read([&](sql::Connection& db) {
    std::vector<TableBytes> out;
    for (const char* table : {"browse_term", "browse_delta", "browse_row"}) {
      TableBytes t;
      t.table = table;
      t.rows = db.scalar<std::int64_t>(std::string("SELECT count(*) FROM ") + table).value_or(0);
      try {
        // The table with its indexes.
        t.bytes = db.scalar<std::int64_t>(
                        "SELECT sum(pgsize) FROM dbstat WHERE name IN (SELECT name FROM sqlite_master WHERE tbl_name = ?)",
                        {std::string(table)})
                      .value_or(-1);
      } catch (const std::exception&) {
        t.bytes = -1;
      }
      out.push_back(t);
    }
    return out;
  });
}

}  // namespace quorvan::recall
