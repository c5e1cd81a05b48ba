#include "Migrations/Steps/V022_RecleanHeal.h"

#include <cmath>
#include <string>
#include <unordered_map>
#include <vector>

#include "QuorvanEngine/Distil/FurnitureStats.h"
#include "QuorvanEngineStore/LegacyVecSweep.h"
#include "QuorvanSQL/Connection.h"

namespace quorvan::migrations::steps {

using Step = V022_RecleanHeal;

const char* const V022_RecleanHeal::sourceChecksum =
    "c8d57981baa2ceaf648bd75b98c07dad5018b8b6c746b483019a248ae730698a";

namespace {
using engine::FurnitureStats::appMaturityMin;
using engine::FurnitureStats::furnitureCorpusCap;
constexpr double corpusReachSeconds = 604800.0;

// Era statistics, read once per era and app for the whole run.
class Eras {
 public:
  explicit Eras(sql::Connection& db) : db_(db) {}
  // The era's statistics, and whether they had to be read now.
  std::pair<const engine::FurnitureStatsResult*, bool> of(const std::string& app, double at) {
    const auto end = Step::eraEnd(at);
    const auto key = std::to_string(end) + '\x01' + app;
    if (auto found = cache_.find(key); found != cache_.end()) return {&found->second, false};
    const auto texts = db_.column<std::string>(
        "SELECT mt.text FROM moment m JOIN moment_text mt ON mt.rowid = m.id WHERE m.app = ? AND m.focus_state <> "
        "'live' AND m.at <= ? AND m.at >= ? - 604800 ORDER BY m.at DESC, m.id DESC LIMIT ?",
        {app, static_cast<double>(end), static_cast<double>(end), furnitureCorpusCap});
    return {&cache_.emplace(key, engine::FurnitureStats::stats(texts)).first->second, true};
  }

 private:
  sql::Connection& db_;
  std::unordered_map<std::string, engine::FurnitureStatsResult> cache_;
};

struct Sampled {
  std::int64_t id;
  std::string app;
  double at;
  std::string clean;
};

std::vector<Sampled> sample(sql::Connection& db, const std::string& where, std::int64_t limit) {
  std::vector<Sampled> out;
  db.forEach("SELECT m.id AS id, COALESCE(m.app, '') AS app, m.at AS at, c.text AS clean FROM moment m JOIN "
             "moment_clean c ON c.rowid = m.id WHERE " +
                 where + " ORDER BY m.id DESC LIMIT ?",
             {limit}, [&](const sql::Row& r) {
               out.push_back({r.get<std::int64_t>(0), r.get<std::string>(1), r.get<double>(2), r.get<std::string>(3)});
             });
  return out;
}

std::optional<std::string> rawText(sql::Connection& db, std::int64_t moment) {
  return db.scalar<std::string>("SELECT text FROM moment_text WHERE rowid = ?", {moment});
}

std::int64_t count(sql::Connection& db, const std::string& q, const sql::Arguments& args = {}) {
  return db.scalar<std::int64_t>(q, args).value_or(0);
}
std::string n(std::int64_t v) { return std::to_string(v); }
}  // namespace

std::int64_t Step::eraEnd(double at) {
  return static_cast<std::int64_t>(std::floor(at / static_cast<double>(eraBucketSeconds))) * eraBucketSeconds +
         eraBucketSeconds;
}

Adoption Step::adopted(sql::Connection& db) {
  const auto rows = sample(db, "c.provenance <> 'verbatim'", adoptionSampleSize);
  if (rows.empty()) return Adoption::yes("no stripped clean-text row exists — there is nothing for this heal to do here");
  Eras eras(db);
  std::int64_t checked = 0, moved = 0;
  for (const auto& r : rows) {
    const auto [stats, fresh] = eras.of(r.app, r.at);
    if (stats->states < appMaturityMin) continue;
    const auto raw = rawText(db, r.id);
    if (!raw) continue;
    ++checked;
    if (engine::FurnitureStats::stripCounting(*raw, stats->furniture).text != r.clean) ++moved;
  }
  if (checked == 0)
    return Adoption::cannotSense("every one of the " + n(static_cast<std::int64_t>(rows.size())) +
                                 " sampled row(s) sits in an era this heal skips, so its effect cannot be told apart "
                                 "from its absence");
  if (moved == 0) return Adoption::yes(n(checked) + " sampled row(s) re-strip to exactly what is frozen — the heal has settled here");
  return Adoption::no(n(moved) + " of " + n(checked) +
                      " sampled row(s) still move under their own era's corpus — the heal has never run here");
}

Tally Step::apply(sql::Connection& db) {
  struct Candidate {
    std::int64_t id;
    std::string app;
    double at;
  };
  std::vector<Candidate> candidates;
  db.forEach(
      "SELECT m.id AS id, COALESCE(m.app, '') AS app, m.at AS at FROM moment m JOIN moment_clean c ON c.rowid = m.id "
      "WHERE c.provenance <> 'verbatim' ORDER BY m.id",
      {}, [&](const sql::Row& r) { candidates.push_back({r.get<std::int64_t>(0), r.get<std::string>(1), r.get<double>(2)}); });
  Eras eras(db);
  std::int64_t reCleaned = 0, changed = 0, invalidated = 0, reArmed = 0, corpora = 0, immature = 0;
  for (const auto& c : candidates) {
    const auto [stats, fresh] = eras.of(c.app, c.at);
    if (fresh) ++corpora;
    if (stats->states < appMaturityMin) {
      ++immature;
      continue;
    }
    const auto raw = rawText(db, c.id);
    if (!raw) continue;
    const auto old = db.scalar<std::string>("SELECT text FROM moment_clean WHERE rowid = ?", {c.id}).value_or("");
    const auto fresh_ = engine::FurnitureStats::stripCounting(*raw, stats->furniture);
    db.execute("DELETE FROM moment_clean WHERE rowid = ?", {c.id});
    db.execute("INSERT INTO moment_clean (rowid, text, provenance) VALUES (?, ?, ?)",
               {c.id, fresh_.text, "stripped:" + n(fresh_.removed)});
    ++reCleaned;
    if (fresh_.text == old) continue;
    ++changed;
    const auto slices = count(db, "SELECT COUNT(*) FROM moment_slice WHERE ref = ?", {c.id});
    db.execute("DELETE FROM moment_slice WHERE ref = ?", {c.id});
    const bool legacy = store::LegacyVecSweep::clear(db, c.id);
    if (slices > 0 || legacy) ++invalidated;
    db.execute("UPDATE mined_title SET rearm = 1 WHERE ref = ?", {"m:" + n(c.id)});
    reArmed += db.changes();
  }
  return Tally({{"candidates", static_cast<std::int64_t>(candidates.size())},
                {"reCleaned", reCleaned},
                {"changed", changed},
                {"slicesInvalidated", invalidated},
                {"minedReArmed", reArmed},
                {"eraCorpora", corpora},
                {"skippedImmature", immature}});
}

void Step::verify(sql::Connection& db, const Tally& t) {
  const auto candidates = t["candidates"], reCleaned = t["reCleaned"], skipped = t["skippedImmature"],
             changed = t["changed"];
  if (!candidates || !reCleaned || !skipped || !changed)
    throw VerifyFailure(id, "the step counted its work", "the tally is missing one of candidates/reCleaned/skippedImmature/changed");
  if (*candidates < *reCleaned + *skipped)
    throw VerifyFailure(id, "the counts close",
                        n(*candidates) + " candidate(s) but " + n(*reCleaned) + " re-cleaned + " + n(*skipped) +
                            " skipped = " + n(*reCleaned + *skipped));
  if (const auto bare = count(db, "SELECT COUNT(*) FROM moment_clean WHERE provenance = 'stripped'"); bare > *skipped)
    throw VerifyFailure(id, "every re-cleaned row has a counted provenance",
                        n(bare) + " row(s) still read bare `stripped`, but the step only skipped " + n(*skipped));
  const auto odd = db.column<std::string>(
      "SELECT DISTINCT provenance FROM moment_clean WHERE provenance <> 'verbatim' AND provenance <> 'stripped' AND "
      "provenance NOT GLOB 'stripped:[0-9]*' LIMIT 5");
  if (!odd.empty()) {
    std::string found;
    for (const auto& p : odd) found += (found.empty() ? "`" : ", `") + p + "`";
    throw VerifyFailure(id, "every provenance is `verbatim`, `stripped` or `stripped:<n>`", "found " + found);
  }
  Eras eras(db);
  for (const auto& r : sample(db, "c.provenance GLOB 'stripped:[0-9]*'", verifySampleSize)) {
    const auto [stats, fresh] = eras.of(r.app, r.at);
    if (stats->states < appMaturityMin) continue;
    const auto raw = rawText(db, r.id);
    if (!raw) continue;
    if (engine::FurnitureStats::stripCounting(*raw, stats->furniture).text != r.clean)
      throw VerifyFailure(id, "re-stripping a healed row changes nothing",
                          "moment " + n(r.id) + " (" + r.app + ") still moves under its own era corpus — the heal did not settle");
  }
  const auto invalidated = t["slicesInvalidated"], reArmed = t["minedReArmed"];
  if (!invalidated || !reArmed)
    throw VerifyFailure(id, "the step counted its cascade", "the tally is missing slicesInvalidated or minedReArmed");
  if (*invalidated > *changed || *reArmed > *changed)
    throw VerifyFailure(id, "the cascade fires at most once per changed row",
                        n(*changed) + " row(s) changed but " + n(*invalidated) + " slice-set(s) were invalidated and " +
                            n(*reArmed) + " title(s) re-armed");
  if (const auto holding = store::LegacyVecSweep::reArmedRefsHoldingLegacyRanges(db); holding != 0)
    throw VerifyFailure(id, "the cascade reached the legacy geometry table",
                        n(holding) + " re-armed moment(s) still hold legacy ranges cut over the old clean text");
}

}  // namespace quorvan::migrations::steps
