// The re-index of rows an older build indexed, at 100k moments on a real encrypted store
// file: a developer's screens, one in four holding an escape the text as read decodes (C
// and JavaScript strings, git's quoting, CSS, a mail's encoded-words and quoted-printable).
//
// Counters: reword_s is the whole re-index as the housekeeping works it off (batches of
// 200 rows a transaction, RecallIndex::rewordSome, each row read, decoded, and indexed
// again when the reading reads it differently), reindexed the rows it indexed again,
// batch_p95_ms / batch_max_ms how long one batch holds the writer (the longest a capture
// write waits meanwhile; reads go on beside it). Baseline in the same run, on the same
// store: rebuild_s, the slice tier dropped and every moment indexed afresh in one
// transaction (what indexing every row again would cost, with the writer held throughout).
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "QuorvanEngineStore/EncryptedDataStore.h"
#include "QuorvanEngineStore/RecallIndex.h"

namespace {

using namespace quorvan;
using store::RecallIndex;

std::string screenText(int i) {
  static const char* plain[] = {"  for (const auto& row : rows) total += row.amount;  // the sum of the month",
                                "[ 42%] Building CXX object Sources/Report/CMakeFiles/Report.dir/Monthly.cpp.o",
                                "        modified:   Sources/Report/Monthly.cpp",
                                "  if (total > budget) return Verdict::over;",
                                "  EXPECT_EQ(report.rows().size(), 12u) << report.title();",
                                "Date:   Wed Dec 23 14:05:11 2026 +0100 -- review of the quarterly figures"};
  static const char* escaped[] = {R"(printf("\x1b[1mGeheim\x1b[0m: %d\n", count); // \303\251t\303\251 run)",
                                  "\tmodified:   \"docs/caf\\303\\251-notes.md\"  b'cr\\xc3\\xa8me'",
                                  R"(.icon::before { content: "\201C"; } {"name":"M\u00fcller","path":"C:\\dev\\x"})",
                                  "Subject: =?UTF-8?Q?R=C3=A9union_d=27=C3=A9quipe?= =?UTF-8?B?bHVuZGk=?="};
  std::string out;
  for (int k = 0; k < 12; ++k) out += std::string(plain[(i + k) % 6]) + " " + std::to_string(i) + "\n";
  if (i % 4 == 3) out += std::string(escaped[(i / 4) % 4]) + "\n";
  return out;
}

struct OldStore {
  std::filesystem::path dir;
  std::unique_ptr<store::EncryptedDataStore> store;
  ~OldStore() {
    store.reset();
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
  }
};

OldStore& oldStore(int n) {
  static OldStore made;
  if (made.store) return made;
  made.dir = std::filesystem::temp_directory_path() / ("quorvan-bench-reword-" + std::to_string(::getpid()));
  std::filesystem::remove_all(made.dir);
  std::filesystem::create_directories(made.dir);
  made.store = std::make_unique<store::EncryptedDataStore>((made.dir / "truth.db").string(),
                                                           (made.dir / "frames").string(), std::string("bench passphrase"));
  made.store->db().write([&](sql::Connection& c) {
    for (int i = 1; i <= n; ++i) {
      c.execute(
          "INSERT INTO moment (id, at, window, app, kind, title, title_source, route, dwell_attended, focus_state) "
          "VALUES (?, ?, '{}', 'editor', 'app', 'Monthly.cpp - Editor', 'raw', 'full', 60, 'focused')",
          {static_cast<std::int64_t>(i), 1.7e9 + i});
      c.execute("INSERT INTO moment_clean (id, text, provenance) VALUES (?, ?, 'verbatim')",
                {static_cast<std::int64_t>(i), screenText(i)});
      c.execute("INSERT INTO moment_slice (ref, slice, lo, hi) VALUES (?, 0, 1, 99)", {static_cast<std::int64_t>(i)});
      RecallIndex::indexMoment(c, i);
    }
  });
  return made;
}

void BM_RewordOldStore(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  OldStore& old = oldStore(n);
  auto& db = old.store->db();
  double reword = 0, rebuild = 0;
  std::int64_t reindexed = 0;
  std::vector<double> batches;
  for (auto _ : state) {
    db.write([](sql::Connection& c) { RecallIndex::oweReword(c, 4); });
    reindexed = 0;
    batches.clear();
    const auto start = std::chrono::steady_clock::now();
    for (;;) {
      const auto t0 = std::chrono::steady_clock::now();
      const auto step = db.write([](sql::Connection& c) { return RecallIndex::rewordSome(c, 200); });
      batches.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
      reindexed += step.reindexed;
      if (step.finished) break;
    }
    reword = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const auto b0 = std::chrono::steady_clock::now();
    db.write([](sql::Connection& c) { RecallIndex::rebuildTier(c, engine::RecallTier::slice); });
    rebuild = std::chrono::duration<double>(std::chrono::steady_clock::now() - b0).count();
  }
  std::sort(batches.begin(), batches.end());
  state.counters["reword_s"] = reword;
  state.counters["rebuild_s"] = rebuild;
  state.counters["reindexed"] = static_cast<double>(reindexed);
  state.counters["moments"] = n;
  if (!batches.empty()) {
    state.counters["batch_p95_ms"] = batches[std::min(batches.size() - 1, batches.size() * 95 / 100)];
    state.counters["batch_max_ms"] = batches.back();
  }
}
BENCHMARK(BM_RewordOldStore)->Arg(100000)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
