#include "Migrations/Steps/V017_CleanTextBackfill.h"

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "QuorvanEngine/Distil/FurnitureStats.h"
#include "QuorvanEngineStore/SchemaLadder.h"
#include "QuorvanSQL/Connection.h"

namespace quorvan::migrations::steps {

using Step = V017_CleanTextBackfill;

const char* const V017_CleanTextBackfill::sourceChecksum =
    "f567433cc17c0b2961f27135c363ce3b18a986af3dd5be7f59666a09cace2efb";

namespace {
using engine::FurnitureStats::appMaturityMin;
using engine::FurnitureStats::furnitureCorpusCap;
using store::MigrationEvidence;

const char* const knownTriggers[] = {"moment_vec_ai", "moment_vec_ad", "moment_vec_au"};

std::int64_t count(sql::Connection& db, const std::string& q, const sql::Arguments& args = {}) {
  return db.scalar<std::int64_t>(q, args).value_or(0);
}
std::string n(std::int64_t v) { return std::to_string(v); }

// Triggers that belong to the abandoned index or sit on moment_clean.
std::vector<std::string> leftoverTriggers(sql::Connection& db) {
  return db.column<std::string>(
      "SELECT name FROM sqlite_master WHERE type = 'trigger' AND (tbl_name = 'moment_clean' OR "
      "instr(COALESCE(sql, ''), 'moment_vec_fts') > 0 OR instr(COALESCE(sql, ''), 'moment_clean') > 0) ORDER BY name");
}

std::string quotedIdentifier(const std::string& name) {
  std::string out = "\"";
  for (char c : name) out += c == '"' ? std::string("\"\"") : std::string(1, c);
  return out + "\"";
}

const char* const closedWithText =
    "FROM moment m JOIN moment_text mt ON mt.rowid = m.id WHERE m.focus_state <> 'live'";
}  // namespace

Adoption Step::adopted(sql::Connection& db) {
  const auto c = MigrationEvidence::cleanTextCoverage(db);
  if (c.candidates == 0) return Adoption::yes("no moment carries raw text — there is nothing for this step to do here");
  if (c.rows == 0 && c.candidates >= MigrationEvidence::emptyTableFloor)
    return Adoption::no("`moment_clean` is EMPTY across " + n(c.candidates) +
                        " moment(s) with raw text — the backfill has never run here");
  if (c.uncoveredBeyondChoreReach > 0)
    return Adoption::cannotSense(
        n(c.uncoveredBeyondChoreReach) + " moment(s) older than the chore's reach have no clean row (" + c.printed() +
        "). A partly-run backfill and a stalled CleanTextChore are indistinguishable from here, so this step will "
        "RUN — it rebuilds from scratch, so running it twice costs time, not rows.");
  return Adoption::yes("clean text is frozen for every moment past the chore's reach (" + c.printed() + ")");
}

Tally Step::apply(sql::Connection& db) {
  std::set<std::string> names(std::begin(knownTriggers), std::end(knownTriggers));
  for (auto& name : leftoverTriggers(db)) names.insert(std::move(name));
  std::int64_t dropped = 0;
  for (const auto& name : names) {
    dropped += count(db, "SELECT COUNT(*) FROM sqlite_master WHERE type = 'trigger' AND name = ?", {name}) > 0 ? 1 : 0;
    db.execute("DROP TRIGGER IF EXISTS " + quotedIdentifier(name));
  }
  db.execute("DROP TABLE IF EXISTS moment_vec_fts");
  db.execute("DROP TABLE IF EXISTS moment_clean");
  db.execute("CREATE TABLE moment_clean (id INTEGER PRIMARY KEY, text TEXT NOT NULL, provenance TEXT NOT NULL)");

  const double reachFloor =
      db.scalar<double>("SELECT COALESCE(MAX(at), 0) FROM moment").value_or(0) - MigrationEvidence::choreReachSeconds;
  std::map<std::string, engine::FurnitureStatsResult> corpora;
  std::int64_t cleaned = 0, stripped = 0, verbatim = 0;
  // Ids first, then one moment at a time: the statement that lists them is finished
  // before the writes begin, and only one raw text is held at once.
  std::vector<std::pair<std::int64_t, std::string>> moments;
  db.forEach(std::string("SELECT m.id, COALESCE(m.app, '') ") + closedWithText, {},
             [&](const sql::Row& r) { moments.emplace_back(r.get<std::int64_t>(0), r.get<std::string>(1)); });
  for (const auto& [momentId, app] : moments) {
    auto corpus = corpora.find(app);
    if (corpus == corpora.end()) {
      const auto texts = db.column<std::string>(
          "SELECT mt.text FROM moment m JOIN moment_text mt ON mt.rowid = m.id WHERE COALESCE(m.app, '') = ? AND "
          "m.focus_state <> 'live' AND m.at >= ? ORDER BY m.at DESC, m.id DESC LIMIT ?",
          {app, reachFloor, furnitureCorpusCap});
      corpus = corpora.emplace(app, engine::FurnitureStats::stats(texts)).first;
    }
    const auto raw = db.scalar<std::string>("SELECT text FROM moment_text WHERE rowid = ?", {momentId}).value_or("");
    if (corpus->second.states < appMaturityMin) {
      db.execute("INSERT INTO moment_clean (rowid, text, provenance) VALUES (?, ?, 'verbatim')", {momentId, raw});
      ++verbatim;
    } else {
      const auto out = engine::FurnitureStats::stripCounting(raw, corpus->second.furniture);
      db.execute("INSERT INTO moment_clean (rowid, text, provenance) VALUES (?, ?, ?)",
                 {momentId, out.text, "stripped:" + n(out.removed)});
      ++stripped;
    }
    ++cleaned;
  }
  return Tally({{"triggersDropped", dropped},
                {"cleaned", cleaned},
                {"stripped", stripped},
                {"verbatim", verbatim},
                {"appCorpora", static_cast<std::int64_t>(corpora.size())}});
}

void Step::verify(sql::Connection& db, const Tally& t) {
  const auto ddl = db.scalar<std::string>("SELECT sql FROM sqlite_master WHERE name = 'moment_clean'");
  if (!ddl) throw VerifyFailure(id, "moment_clean exists", "no `moment_clean` table after the backfill");
  std::string upper = *ddl;
  std::transform(upper.begin(), upper.end(), upper.begin(), [](unsigned char c) { return std::toupper(c); });
  if (upper.rfind("CREATE VIRTUAL", 0) == 0)
    throw VerifyFailure(id, "moment_clean is a plain table", "it is still the fts5 virtual table: " + *ddl);
  if (const auto missing = count(db, std::string("SELECT COUNT(*) ") + closedWithText +
                                         " AND NOT EXISTS (SELECT 1 FROM moment_clean c WHERE c.rowid = m.id)");
      missing > 0)
    throw VerifyFailure(id, "every non-live moment with raw text has a clean row",
                        n(missing) + " moment(s) have raw text and no clean row");
  const auto cleaned = t["cleaned"];
  if (!cleaned) throw VerifyFailure(id, "the step counted its work", "no `cleaned` count in the tally");
  if (const auto rows = count(db, "SELECT COUNT(*) FROM moment_clean"); rows < *cleaned)
    throw VerifyFailure(id, "the backfill's count matches the table",
                        "the step says it cleaned " + n(*cleaned) + " moment(s); the table holds " + n(rows) + " row(s)");
  const auto odd = db.column<std::string>(
      "SELECT DISTINCT provenance FROM moment_clean WHERE provenance <> 'verbatim' AND "
      "NOT (provenance GLOB 'stripped:*' AND substr(provenance, 10) NOT GLOB '*[^0-9]*') LIMIT 5");
  if (!odd.empty()) {
    std::string found;
    for (const auto& p : odd) found += (found.empty() ? "`" : ", `") + p + "`";
    throw VerifyFailure(id, "every provenance is `verbatim` or `stripped:<n>`", "found " + found);
  }
  std::vector<std::string> left;
  if (count(db, "SELECT COUNT(*) FROM sqlite_master WHERE type = 'table' AND name = 'moment_vec_fts'") > 0)
    left.emplace_back("moment_vec_fts");
  for (auto& name : db.column<std::string>(
           "SELECT name FROM sqlite_master WHERE type = 'trigger' AND (tbl_name = 'moment_clean' OR "
           "instr(COALESCE(sql, ''), 'moment_vec_fts') > 0) ORDER BY name"))
    left.push_back(std::move(name));
  if (!left.empty()) {
    std::string names;
    for (const auto& name : left) names += (names.empty() ? "" : ", ") + name;
    throw VerifyFailure(id, "the abandoned phase-A-v1 artifacts are gone", "still present: " + names);
  }
}

}  // namespace quorvan::migrations::steps
