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
  if (!v) return RecallIndex::sizedDocumentCount(db, tier);
  {
    std::lock_guard guard(lock_);
    if (auto known = at(tier, *v).documents) return *known;
  }
  const auto n = RecallIndex::sizedDocumentCount(db, tier);
  std::lock_guard guard(lock_);
  at(tier, *v).documents = n;
  return n;
}

std::int64_t RecallCounts::documentsUpTo(sql::Connection& db, engine::RecallTier tier, std::int64_t atMost) {
  if (atMost < 1) return 0;
  const auto v = version(db, tier);
  if (!v) return RecallIndex::sizedDocumentCountUpTo(db, tier, atMost);
  {
    std::lock_guard guard(lock_);
    if (auto known = at(tier, *v).documents) return std::min(*known, atMost);
  }
  const auto n = RecallIndex::sizedDocumentCountUpTo(db, tier, atMost);
  if (n < atMost) {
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

std::map<std::string, std::int64_t> RecallCounts::termDocumentsUpTo(sql::Connection& db, engine::RecallTier tier,
                                                                    const std::vector<std::string>& terms,
                                                                    std::int64_t atMost) {
  const auto remembered = matchCounts(db, tier);
  return RecallIndex::termDocumentsUpTo(db, tier, terms, atMost, remembered.get());
}

class RecallCounts::Remembered : public RecallIndex::MatchCounts {
 public:
  Remembered(RecallCounts& owner, engine::RecallTier tier, sql::Blob version)
      : owner_(owner), tier_(tier), version_(std::move(version)) {}

  std::optional<std::int64_t> known(const std::string& expression, std::int64_t fromRow, std::int64_t cap) override {
    std::lock_guard guard(owner_.lock_);
    const Tier& t = owner_.at(tier_, version_);
    const auto it = t.matched.find(key(expression, fromRow));
    if (it == t.matched.end()) return std::nullopt;
    // Every row counted: the count stopped at any cap. Else only a cap no higher than
    // what was counted is settled.
    if (it->second.all) return std::min(it->second.rows, cap);
    if (it->second.rows >= cap) return cap;
    return std::nullopt;
  }

  void learned(const std::string& expression, std::int64_t fromRow, std::int64_t cap, std::int64_t count) override {
    std::lock_guard guard(owner_.lock_);
    Tier& t = owner_.at(tier_, version_);
    if (t.matched.size() >= maxTerms) t.matched.clear();
    auto& kept = t.matched[key(expression, fromRow)];
    const bool all = count < cap;
    if (kept.all) return;
    if (all || count > kept.rows) kept = Tier::Counted{count, all};
  }

 private:
  static std::string key(const std::string& expression, std::int64_t fromRow) {
    return std::to_string(fromRow) + '\x1f' + expression;
  }
  RecallCounts& owner_;
  engine::RecallTier tier_;
  sql::Blob version_;
};

std::unique_ptr<RecallIndex::MatchCounts> RecallCounts::matchCounts(sql::Connection& db, engine::RecallTier tier) {
  auto v = version(db, tier);
  if (!v) return nullptr;
  return std::make_unique<Remembered>(*this, tier, std::move(*v));
}

}  // namespace quorvan::store
