#include "QuorvanEngineStore/internal/RecallCounts.h"

#include <sqlite3.h>

#include <set>

#include "QuorvanEngineStore/RecallIndex.h"

namespace quorvan::store {

namespace {
// FTS5 keeps a table's structure record at this id of its %_data table.
constexpr std::int64_t kStructureRecord = 10;
}  // namespace

std::optional<sql::Blob> RecallCounts::version(sql::Connection& db, engine::RecallTier tier) {
  if (sqlite3_txn_state(db.handle(), "main") == SQLITE_TXN_WRITE) return std::nullopt;
  auto row = db.queryOne("SELECT block FROM " + RecallIndex::table(tier) + "_data WHERE id = ?", {kStructureRecord});
  if (!row || row->isNull(0)) return std::nullopt;
  return row->get<sql::Blob>(0);
}

RecallCounts::Tier& RecallCounts::at(engine::RecallTier tier, const sql::Blob& version) {
  Tier& t = tiers_[static_cast<std::size_t>(tier)];
  if (t.version != version) t = Tier{version, std::nullopt, {}};
  return t;
}

std::int64_t RecallCounts::documents(sql::Connection& db, engine::RecallTier tier) {
  const auto v = version(db, tier);
  if (v) {
    std::lock_guard guard(lock_);
    if (auto known = at(tier, *v).documents) return *known;
  }
  const auto n = RecallIndex::documentCount(db, tier);
  if (v) {
    std::lock_guard guard(lock_);
    at(tier, *v).documents = n;
  }
  return n;
}

std::map<std::string, std::int64_t> RecallCounts::termDocuments(sql::Connection& db, engine::RecallTier tier,
                                                                const std::vector<std::string>& terms) {
  const auto v = version(db, tier);
  if (!v) return RecallIndex::termDocuments(db, tier, terms);
  std::map<std::string, std::int64_t> out;
  std::vector<std::string> unknown;
  {
    std::lock_guard guard(lock_);
    Tier& t = at(tier, *v);
    std::set<std::string> seen;
    for (const auto& term : terms) {
      if (!seen.insert(term).second) continue;
      auto it = t.terms.find(term);
      if (it == t.terms.end()) {
        unknown.push_back(term);
      } else if (it->second) {
        out[term] = *it->second;
      }
    }
  }
  if (unknown.empty()) return out;
  const auto counted = RecallIndex::termDocuments(db, tier, unknown);
  std::lock_guard guard(lock_);
  Tier& t = at(tier, *v);
  if (t.terms.size() + unknown.size() > maxTerms) t.terms.clear();
  for (const auto& term : unknown) {
    auto it = counted.find(term);
    t.terms[term] = it == counted.end() ? std::nullopt : std::optional<std::int64_t>(it->second);
    if (it != counted.end()) out[term] = it->second;
  }
  return out;
}

}  // namespace quorvan::store
