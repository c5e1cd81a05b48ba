// The re-index of rows an older build indexed, on a real encrypted store file the
// previous words version wrote (a developer's screens, one in four holding an escape the
// text as read decodes: C and JavaScript strings, git's quoting, CSS, a mail's
// encoded-words and quoted-printable), worked off the way the daemon works it: the store
// opened (its ladder finds the older words and owes the re-index), then
// EncryptedDataStore::reindexOlderRows called for the catch-up's grant, 50 ms a step,
// until nothing is owed.
//
// BM_ReindexOlderRows counters: reword_s the whole re-index, steps the calls it took,
// step_p95_ms / step_max_ms one call's time (batches of 200 rows a transaction: the
// longest a capture write waits is one batch), rows_s_first / rows_s_last the pace over
// the first and the last tenth of the rows (a step whose work grew with the store would
// slow down as the place moves on: the ratio last/first stays near 1 when it does not).
// Baseline in the same run, on the same store: rebuild_s, the slice tier dropped and
// every moment indexed afresh in one transaction.
//
// BM_ReindexAfterKill: the same re-index in a child process, SIGKILLed a third of the
// way in; the store opened again, as the daemon's restart opens it, and the re-index
// taken up from its place. Counters: before_rows_s the pace before the kill, after_rows_s
// the pace after it over the next third, after_vs_before their ratio, reopen_s the open.
#include <benchmark/benchmark.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "QuorvanEngineStore/EncryptedDataStore.h"
#include "QuorvanEngineStore/RecallIndex.h"

namespace {

using namespace quorvan;
using store::RecallIndex;

constexpr double stepBudget = 0.05;  // what the catch-up's pacer grants a run while the user works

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

double since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// A folder holding a store of `n` moments as the previous words version left it, closed.
struct OldStoreFolder {
  std::filesystem::path dir;
  explicit OldStoreFolder(int n, const std::string& name) {
    dir = std::filesystem::temp_directory_path() / ("quorvan-bench-" + name + "-" + std::to_string(::getpid()));
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    auto made = open();
    made->db().write([&](sql::Connection& c) {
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
      c.execute("UPDATE setting SET value = '4' WHERE key = ?", {std::string(RecallIndex::wordsVersionSetting)});
      c.execute("DELETE FROM setting WHERE key = ?", {std::string(RecallIndex::rewordSetting)});
    });
  }
  ~OldStoreFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
  }
  std::unique_ptr<store::EncryptedDataStore> open() const {
    return std::make_unique<store::EncryptedDataStore>((dir / "truth.db").string(), (dir / "frames").string(),
                                                       std::string("bench passphrase"));
  }
};

// The moment the re-index has reached, read beside it; -1 once nothing is owed.
std::int64_t reached(store::EncryptedDataStore& s) {
  const auto owed = s.db().read([](sql::Connection& c) { return RecallIndex::rewordOwed(c); });
  return owed ? owed->afterMoment : -1;
}

void BM_ReindexOlderRows(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  OldStoreFolder folder(n, "reword");
  double reword = 0, rebuild = 0, firstPace = 0, lastPace = 0;
  std::vector<double> steps;
  for (auto _ : state) {
    auto s = folder.open();
    steps.clear();
    const auto start = std::chrono::steady_clock::now();
    std::optional<std::chrono::steady_clock::time_point> firstEnd, lastStart;
    for (;;) {
      const auto t0 = std::chrono::steady_clock::now();
      const bool more = s->reindexOlderRows(stepBudget, 0);
      steps.push_back(since(t0) * 1e3);
      if (!more) break;
      const auto at = reached(*s);
      if (!firstEnd && at >= n / 10) {
        firstEnd = std::chrono::steady_clock::now();
        firstPace = static_cast<double>(at) / since(start);
      }
      if (!lastStart && at >= n - n / 10) {
        lastStart = std::chrono::steady_clock::now();
        lastPace = static_cast<double>(n - at);  // rows left; divided by their time below
      }
    }
    reword = since(start);
    if (lastStart) lastPace /= std::max(1e-9, since(*lastStart));
    const auto b0 = std::chrono::steady_clock::now();
    s->db().write([](sql::Connection& c) { RecallIndex::rebuildTier(c, engine::RecallTier::slice); });
    rebuild = since(b0);
  }
  std::sort(steps.begin(), steps.end());
  state.counters["reword_s"] = reword;
  state.counters["rebuild_s"] = rebuild;
  state.counters["moments"] = n;
  state.counters["steps"] = static_cast<double>(steps.size());
  state.counters["rows_s_first"] = firstPace;
  state.counters["rows_s_last"] = lastPace;
  state.counters["last_vs_first"] = firstPace > 0 ? lastPace / firstPace : 0;
  if (!steps.empty()) {
    state.counters["step_p95_ms"] = steps[std::min(steps.size() - 1, steps.size() * 95 / 100)];
    state.counters["step_max_ms"] = steps.back();
  }
}
BENCHMARK(BM_ReindexOlderRows)->Arg(100000)->Iterations(1)->Unit(benchmark::kSecond);

// The child's side: the re-index stepped as the daemon steps it, each step's place and
// time written to `out` ("moment seconds"), until it is killed.
[[noreturn]] void reindexUntilKilled(const OldStoreFolder& folder, int out) {
  auto s = folder.open();
  const auto start = std::chrono::steady_clock::now();
  for (;;) {
    const bool more = s->reindexOlderRows(stepBudget, 0);
    const std::string line = std::to_string(reached(*s)) + " " + std::to_string(since(start)) + "\n";
    if (::write(out, line.data(), line.size()) < 0 || !more) break;
  }
  ::_exit(0);
}

void BM_ReindexAfterKill(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  OldStoreFolder folder(n, "reword-kill");
  double before = 0, after = 0, reopen = 0;
  for (auto _ : state) {
    int pipeEnds[2];
    if (::pipe(pipeEnds) != 0) {
      state.SkipWithError("no pipe");
      return;
    }
    const pid_t child = ::fork();
    if (child == 0) {
      ::close(pipeEnds[0]);
      reindexUntilKilled(folder, pipeEnds[1]);
    }
    ::close(pipeEnds[1]);
    FILE* from = ::fdopen(pipeEnds[0], "r");
    long long at = 0, firstAt = -1;
    double t = 0, firstT = 0;
    while (from && std::fscanf(from, "%lld %lf", &at, &t) == 2) {
      if (firstAt < 0) {
        firstAt = at;
        firstT = t;
      }
      if (at >= n / 3 || at < 0) break;
    }
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    if (from) std::fclose(from);
    if (at < 0 || firstAt < 0 || t <= firstT) {
      state.SkipWithError("the re-index ended before the kill");
      return;
    }
    before = static_cast<double>(at - firstAt) / (t - firstT);
    const auto o0 = std::chrono::steady_clock::now();
    auto s = folder.open();
    reopen = since(o0);
    const auto from0 = reached(*s);
    const auto r0 = std::chrono::steady_clock::now();
    std::int64_t now = from0;
    while (now >= 0 && now < 2 * n / 3) {
      (void)s->reindexOlderRows(stepBudget, 0);
      now = reached(*s);
    }
    after = static_cast<double>((now < 0 ? n : now) - from0) / std::max(1e-9, since(r0));
  }
  state.counters["before_rows_s"] = before;
  state.counters["after_rows_s"] = after;
  state.counters["after_vs_before"] = before > 0 ? after / before : 0;
  state.counters["reopen_s"] = reopen;
}
BENCHMARK(BM_ReindexAfterKill)->Arg(100000)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
