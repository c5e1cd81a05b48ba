// The frozen-query harness and its gate on real store copies: a correct backfill passes,
// and each rehearsal damage verb makes the gate fail with its own sentence. The gate's
// rules on hand-made artifacts where a real search cannot reach an edge.
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>

#include "Fixtures/TempDir.h"
#include "LineBackfillKit/Backfill.h"
#include "LineBackfillKit/Gate.h"
#include "LineBackfillKit/Harness.h"
#include "LineBackfillKit/Sabotage.h"
#include "QuorvanEngine/Moment/WindowID.h"
#include "QuorvanEngineStore/EncryptedDataStore.h"
#include "QuorvanEngineStore/EncryptedQueue.h"
#include "QuorvanEngineStore/RecallIndex.h"
#include "QuorvanFoundations/Json.h"
#include "QuorvanSQL/DatabaseQueue.h"

namespace quorvan::backfill {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// Three terminal windows. Lane 1 repeats its build banner in every moment; lane 2 holds
// the only sighting of "kernel panic"; lane 3 repeats "deploy staging cluster" later.
struct GateRow {
  std::int64_t id;
  int lane;
  std::string text;
};
const std::vector<GateRow> corpus{
    {1, 1, "cargo build release banner\ncompiling quorvan engine"},
    {2, 1, "cargo build release banner\nlinking quorvan daemon"},
    {3, 2, "kernel panic in driver\nreboot required"},
    {4, 3, "deploy staging cluster\nhealth checks green"},
    {5, 1, "cargo build release banner\nCompiling Quorvan Engine"},
    {6, 3, "deploy staging cluster\nrollout paused"},
    {7, 3, "deploy staging cluster\nrollout resumed"},
};
const std::vector<std::string> frozen{"cargo build release banner", "kernel panic", "deploy staging cluster"};

std::string makeStore(const fs::path& dir) {
  const auto path = (dir / "copy.db").string();
  { store::EncryptedDataStore s(store::EncryptedDataStore::PlaintextOnDisk{}, path, (dir / "frames").string()); }
  store::EncryptedQueue::openPlaintextOnDisk(path)->write([&](sql::Connection& c) {
    for (const auto& r : corpus) {
      c.execute(
          "INSERT INTO moment (id, at, window, sub, app, kind, title, title_source, route, dwell_attended, focus_state) "
          "VALUES (?, ?, ?, NULL, 'Terminal', 'window', 'shell', 'window', 'screen', 30, 'focused')",
          {r.id, 1786000000.0 + static_cast<double>(r.id) * 60,
           json::encodeText(engine::WindowID{"org.gnome.Terminal", r.lane})});
      c.execute("INSERT INTO moment_text (rowid, text) VALUES (?, ?)", {r.id, r.text});
      c.execute("INSERT INTO moment_clean (id, text, provenance) VALUES (?, ?, 'verbatim')", {r.id, r.text});
      c.execute("INSERT INTO moment_slice (ref, slice, lo, hi) VALUES (?, 0, 1, 64)", {r.id});
      store::RecallIndex::writeMoment(c, r.id);
    }
  });
  return path;
}

bool says(const std::vector<std::string>& entries, const std::string& part) {
  for (const auto& e : entries)
    if (e.find(part) != std::string::npos) return true;
  return false;
}

TEST(FrozenQueryGate, ACorrectBackfillPassesAndEveryDamageFails) {
  TempDir dir;
  const auto pristine = makeStore(dir.path());
  const auto baseline = Harness::search(pristine, frozen);
  ASSERT_EQ(baseline.queries.size(), 3u);
  EXPECT_EQ(baseline.queries[0].literalMoments, (std::vector<std::int64_t>{1, 2, 5}));
  EXPECT_EQ(baseline.queries[1].literalMomentTotal, 1);
  // The artifact survives its JSON form.
  EXPECT_EQ(Artifact::fromJson(nlohmann::ordered_json::parse(baseline.toJson().dump())), baseline);

  struct Case {
    std::string name;
    std::function<void(const CorpusHandle&)> damage;
    bool passes;
    std::string failure;
  };
  const std::vector<Case> cases{
      {"the line-dedupe backfill", [](const CorpusHandle& h) { Backfill::run(h); }, true, ""},
      {"keep-last", [](const CorpusHandle& h) { Backfill::runKeepLast(h); }, false, "FIRST SIGHTING MOVED LATER"},
      {"inversion", [](const CorpusHandle& h) { Backfill::runInverted(h); }, false, "LANE LOST THE TEXT VERBATIM"},
      {"break", [&](const CorpusHandle& h) { Sabotage::breakFirstSightings(h, baseline, {}); }, false,
       "LANE LOST THE TEXT VERBATIM"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto copy = dir / (c.name + ".db");
    fs::copy_file(pristine, copy);
    c.damage(Corpus::openForWrite(copy.string(), WriteIntent::rehearsal, false, std::nullopt));
    const auto verdict = Gate::diff(baseline, Harness::search(copy.string(), frozen));
    EXPECT_EQ(verdict.passed(), c.passes) << (verdict.failures.empty() ? "" : verdict.failures[0]);
    if (!c.failure.empty()) {
      EXPECT_TRUE(says(verdict.failures, c.failure)) << c.name;
    }
    EXPECT_TRUE(says(verdict.notes, "moment_text fingerprint unchanged")) << "raw text is never written";
  }
}

TEST(FrozenQueryGate, TwoEqualArtifactsPassWithTheThreeStoreNotes) {
  TempDir dir;
  const auto path = makeStore(dir.path());
  const auto a = Harness::search(path, frozen);
  EXPECT_EQ(Harness::search(path, frozen), a);
  const auto v = Gate::diff(a, a);
  EXPECT_TRUE(v.passed());
  EXPECT_EQ(v.notes.size(), 3u);
  EXPECT_TRUE(v.promotions.empty() && v.displacements.empty() && v.wordLaneOnly.empty());
  EXPECT_EQ(v.momentsDropped, 0);
  std::int64_t lanes = 0, literal = 0;
  for (const auto& q : a.queries) lanes += static_cast<std::int64_t>(q.matchedLanes.size()),
                                  literal += static_cast<std::int64_t>(q.literalLanes.size());
  EXPECT_EQ(v.lanesChecked, lanes);
  EXPECT_EQ(v.literalLanesChecked, literal);
}

TEST(FrozenQueryGate, StoreLevelChangesAndIncomparableSetsFail) {
  Artifact b;
  b.db = "copy.db", b.sliceCorpusSize = 10, b.cleanRows = 5, b.cleanChars = 100, b.slicePoolHash = "aa",
  b.rawTextHash = "bb";
  QueryRecord q;
  q.query = "alpha";
  b.queries = {q};
  Artifact a = b;
  a.rawTextHash = "cc", a.slicePoolHash = "dd", a.cleanRows = 4, a.cleanChars = 101, a.sliceCorpusSize = 11;
  a.queries.push_back(q);
  const auto v = Gate::diff(b, a);
  ASSERT_EQ(v.failures.size(), 6u);
  EXPECT_EQ(v.failures[0], "moment_text CHANGED (bb \u2192 cc) — the backfill wrote the RAW text. Lock L3.");
  EXPECT_EQ(v.failures[5], "query-set SIZE differs (1 vs 2) — the set is frozen; these artifacts are not comparable.");
  EXPECT_EQ(v.lanesChecked + v.literalLanesChecked + v.momentsDropped, 0);
  // Cleaner text passes the size check, equal text too.
  a = b;
  a.cleanChars = 90;
  EXPECT_TRUE(Gate::diff(b, a).failures.size() == 1);  // only the baseline's lack of moment hits
}

TEST(FrozenQueryGate, RankShiftsAreExplainedAndNewHitsFail) {
  auto hit = [](std::int64_t id, const std::string& lane) {
    return HitRecord{"moment", std::to_string(id), lane, "label " + lane, "slice", 1.0};
  };
  QueryRecord qb;
  qb.query = "quote \"me\"";
  qb.top = {hit(1, "L1"), hit(2, "L2")};
  qb.matched = {1, 2, 3};
  qb.matchedLanes = {"L1", "L2", "L3"};
  qb.literalLanes = {"L1", "L2"};
  qb.literalMoments = std::vector<std::int64_t>{1, 2};
  QueryRecord qa = qb;
  qa.top = {hit(1, "L1"), hit(3, "L3"), hit(9, "L9")};
  Artifact b, a;
  b.queries = {qb};
  a.queries = {qa};
  const auto v = Gate::diff(b, a);
  EXPECT_EQ(v.momentsDropped, 1);
  EXPECT_TRUE(says(v.displacements, "[0] \"quote \\\"me\\\"\": label L2 left the top 2 but still matches below the cut"));
  EXPECT_TRUE(says(v.promotions, "moment 3 (label L3) rose into the top from below the cut"));
  EXPECT_TRUE(says(v.failures, "moment 9 (label L9) appears in the results with NO lexical overlap"));
  EXPECT_EQ(v.failures.size(), 1u) << "lane 2 still matches, so moment 2's drop is no failure";
}

TEST(FrozenQueryHarness, TheFrozenFileKeepsOnlyRealQueriesInOrder) {
  TempDir dir;
  const auto file = dir / "queries.txt";
  testing::writeFile(file, "# header\n  first query \n\n\t# indented comment\nsecond\r\nstill second\nthird\rpart\n");
  EXPECT_EQ(Harness::queries(file.string()),
            (std::vector<std::string>{"first query", "second\r\nstill second", "third\rpart"}));
  testing::writeFile(file, "bad \xff byte\n");
  EXPECT_ANY_THROW(Harness::queries(file.string()));
}

TEST(RehearsalVerbs, TheCanonicalFoldDropsRepeatsTheLedgerWouldAlsoDropAndNeverForgets) {
  TempDir dir;
  const auto path = makeStore(dir.path());
  const auto report = Backfill::runCanonKeyFold(Corpus::openForWrite(path, WriteIntent::rehearsal, false, std::nullopt));
  // The banner twice in lane 1 and the deploy line twice in lane 3, at the least.
  EXPECT_GE(report.linesDropped, 4);
  std::string five;
  store::EncryptedQueue::openReadOnlyPlaintextOnDisk(path)->read([&](sql::Connection& c) {
    five = c.scalar<std::string>("SELECT text FROM moment_clean WHERE id = 5").value_or("?");
  });
  EXPECT_EQ(five.find("cargo build release banner"), std::string::npos);
}

TEST(RehearsalVerbs, QueryWordsAreLowerCasedAsciiRuns) {
  EXPECT_EQ(Sabotage::tokens("Deploy-STAGING, cluster #42!"),
            (std::vector<std::string>{"deploy", "staging", "cluster", "42"}));
  EXPECT_TRUE(Sabotage::tokens("?!, …").empty());
}

}  // namespace
}  // namespace quorvan::backfill
