// The benchmark program's entry point: runs the benchmarks as usual (console, and the
// file that --benchmark_out names), then prints one table of the figures that have a
// goal, each beside its goal and the baseline measured in the same run, so a review
// reads one place. A benchmark left out by the filter shows as "not run".
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace {

// Where a number comes from: the first run whose name starts with `run`, and either a
// user counter or (empty `counter`) the run's real time.
struct Source {
  std::string run;
  std::string counter;
  double scale = 1;  // the counter or the time in milliseconds, times this
};

struct Goal {
  std::string where;
  Source figure;
  double goal;
  bool atMost;  // the figure must stay at or under the goal (else at or over it)
  std::string unit;
  std::optional<Source> baseline;
  std::string baselineIs;
  // The figure shown and judged is its ratio to the baseline (the goal is a ratio).
  bool ratio = false;
};

const std::vector<Goal>& goals() {
  static const std::vector<Goal> all{
      {"recall index query, 100k notes, p95 (bare expression)", {"BM_RecallIndexQuery/100000/", "p95_us", 1e-3}, 10,
       true, "ms", Source{"BM_RecallIndexQuery/100000/", "every_row_p95_us", 1e-3}, "FTS5 bm25 over every match"},
      {"recall index query, 100k notes, p95 (engine's words)", {"BM_RecallIndexQuery/100000/", "words_p95_us", 1e-3},
       10, true, "ms", Source{"BM_RecallIndexQuery/100000/", "every_row_p95_us", 1e-3}, "FTS5 bm25 over every match"},
      {"re-index of an older build's rows, 100k moments", {"BM_ReindexOlderRows/100000/", "reword_s", 1}, 60, true, "s",
       Source{"BM_ReindexOlderRows/100000/", "rebuild_s", 1}, "every moment indexed afresh, one transaction"},
      {"re-index, one 50-ms step, p95", {"BM_ReindexOlderRows/100000/", "step_p95_ms", 1}, 100, true, "ms",
       std::nullopt, ""},
      {"re-index pace, the last tenth of the rows", {"BM_ReindexOlderRows/100000/", "rows_s_last", 1}, 0.8, false,
       "x", Source{"BM_ReindexOlderRows/100000/", "rows_s_first", 1}, "the first tenth's pace", true},
      {"re-index pace after a SIGKILL", {"BM_ReindexAfterKill/100000/", "after_rows_s", 1}, 0.8, false, "x",
       Source{"BM_ReindexAfterKill/100000/", "before_rows_s", 1}, "its pace before the kill", true},
      {"recall best first, 1M notes, \"common\" p50", {"BM_RecallBestFirst/1000000/3/", "bounded_p50_ms", 1}, 10, true,
       "ms", Source{"BM_RecallBestFirst/1000000/3/", "unbounded_p50_ms", 1}, "FTS5 bm25 over every match"},
      {"keyword recall, rare words, p95", {"BM_KeywordRank/rare0_common1_mixed2:0/", "p95_us", 1e-3}, 10, true, "ms",
       Source{"BM_KeywordRankDefaultCache/rare0_common1_mixed2:0/", "p95_us", 1e-3}, "default page cache"},
      {"keyword recall, common words, p95", {"BM_KeywordRank/rare0_common1_mixed2:1/", "p95_us", 1e-3}, 10, true, "ms",
       Source{"BM_KeywordRankDefaultCache/rare0_common1_mixed2:1/", "p95_us", 1e-3}, "default page cache"},
      {"keyword recall, mixed words, p95", {"BM_KeywordRank/rare0_common1_mixed2:2/", "p95_us", 1e-3}, 10, true, "ms",
       Source{"BM_KeywordRankDefaultCache/rare0_common1_mixed2:2/", "p95_us", 1e-3}, "default page cache"},
      {"search through quorvan-mcp, rare, p95", {"BM_MCPSearchEndToEnd/rare0_common1_mixed2:0/", "p95_ms", 1}, 20, true,
       "ms", Source{"BM_KeywordRank/rare0_common1_mixed2:0/", "p95_us", 1e-3}, "the engine alone"},
      {"search through quorvan-mcp, common, p95", {"BM_MCPSearchEndToEnd/rare0_common1_mixed2:1/", "p95_ms", 1}, 10,
       true, "ms", Source{"BM_MCPSearchEndToEnd/rare0_common1_mixed2:0/", "p95_ms", 1}, "rare words, same program"},
      {"search through quorvan-mcp, mixed, p95", {"BM_MCPSearchEndToEnd/rare0_common1_mixed2:2/", "p95_ms", 1}, 20,
       true, "ms", Source{"BM_KeywordRank/rare0_common1_mixed2:2/", "p95_us", 1e-3}, "the engine alone"},
      {"browse delta apply of 100 keys, p50", {"BM_BrowseDeltaApply100/", "p50_us", 1e-3}, 20, true, "ms",
       Source{"BM_BrowseDeltaApply100/", "raw_p50_us", 1e-3}, "raw SQLite, same rows"},
      {"browse query, 1 facet, p95", {"BM_BrowseQuery/facets:1/", "p95_us", 1e-3}, 15, true, "ms",
       Source{"BM_BrowseQuery/facets:1/", "read_p95_us", 1e-3}, "the store read alone"},
      {"browse query, 3 facets, p95", {"BM_BrowseQuery/facets:3/", "p95_us", 1e-3}, 15, true, "ms",
       Source{"BM_BrowseQuery/facets:3/", "read_p95_us", 1e-3}, "the store read alone"},
      {"browse query, 6 facets, p95", {"BM_BrowseQuery/facets:6/", "p95_us", 1e-3}, 15, true, "ms",
       Source{"BM_BrowseQuery/facets:6/", "read_p95_us", 1e-3}, "the store read alone"},
      {"free pages' give-back, share of a core", {"BM_GiveBackShare/", "share_pct", 1}, 1, true, "%",
       Source{"BM_GiveBackShare/", "asking_share_pct", 1}, "the same calls, nothing owed"},
      {"chores after one unrelated write", {"BM_IdleChoreRunEncrypted/1/-1/", "", 1}, 10, true, "ms",
       Source{"BM_IdleChoreRunEncrypted/0/-1/", "", 1}, "no write since the last run"},
      {"quorvan-hook prompt to envelope, p95", {"BM_HookPromptToContext/", "p95_ms", 1}, 80, true, "ms", std::nullopt,
       ""},
      {"encrypted store bulk append", {"BM_StoreBulkLoadMonth/", "items_per_second", 1}, 50000, false, "moments/s",
       Source{"BM_RawSQLCipherBulkLoadMonth/", "items_per_second", 1}, "plain engine calls, same rows"},
      {"bulk append, share of the plain engine calls' rate", {"BM_StoreBulkLoadMonth/", "items_per_second", 1},
       0.8, false, "x", Source{"BM_RawSQLCipherBulkLoadMonth/", "items_per_second", 1}, "plain engine calls, same rows",
       true},
      {"resident growth per 1,000 moments, 4 readers", {"BM_StoreResidentAtScale/", "per_1000_moments_KB", 1},
       64, true, "KB", Source{"BM_StoreResidentAtScale/", "new_store_growth_KB", 1}, "a new store's whole growth, KB"},
      {"Claude Code scan + install, 5 MB ~/.claude.json", {"BM_ClaudeCodeScanAndInstall5MB/1/", "", 1}, 50, true,
       "ms", Source{"BM_RawDurableRewrite5MB/", "", 1}, "one durable rewrite of the file"},
      {"convergence of four wired agents, nothing to repair", {"BM_ConvergeAllFourNothingToRepair", "", 1}, 100, true,
       "ms", Source{"BM_ScanAllFour", "", 1}, "one scan of each connector"},
      {"listed client beside 50 hostile connections, p99", {"HostileGatewayLoad/1/", "p99_ms", 1}, 50, true, "ms",
       Source{"HostileGatewayLoad/0/", "p99_ms", 1}, "no hostile connection"},
      {"never-record check, accented screen",
       {"BM_NeverRecordCostRatio/0/", "check_min_us", 1}, 2, true, "x",
       Source{"BM_NeverRecordCostRatio/0/", "plain_min_us", 1}, "plain lower-cased check, us", true},
      {"never-record check, accented screen, all rule letters",
       {"BM_NeverRecordCostRatio/4/", "check_min_us", 1}, 2, true, "x",
       Source{"BM_NeverRecordCostRatio/4/", "plain_min_us", 1}, "plain lower-cased check, us", true},
      {"never-record check, ASCII screen",
       {"BM_NeverRecordCostRatio/1/", "check_min_us", 1}, 2, true, "x",
       Source{"BM_NeverRecordCostRatio/1/", "plain_min_us", 1}, "plain lower-cased check, us", true},
      {"never-record check, ASCII screen, all rule letters",
       {"BM_NeverRecordCostRatio/5/", "check_min_us", 1}, 2, true, "x",
       Source{"BM_NeverRecordCostRatio/5/", "plain_min_us", 1}, "plain lower-cased check, us", true},
      {"never-record check, CJK screen",
       {"BM_NeverRecordCostRatio/2/", "check_min_us", 1}, 2, true, "x",
       Source{"BM_NeverRecordCostRatio/2/", "plain_min_us", 1}, "plain lower-cased check, us", true},
      {"never-record check, CJK screen, all rule letters",
       {"BM_NeverRecordCostRatio/6/", "check_min_us", 1}, 2, true, "x",
       Source{"BM_NeverRecordCostRatio/6/", "plain_min_us", 1}, "plain lower-cased check, us", true},
      {"never-record check, Korean screen",
       {"BM_NeverRecordCostRatio/3/", "check_min_us", 1}, 2, true, "x",
       Source{"BM_NeverRecordCostRatio/3/", "plain_min_us", 1}, "plain lower-cased check, us", true},
      {"never-record check, Korean screen, all rule letters",
       {"BM_NeverRecordCostRatio/7/", "check_min_us", 1}, 2, true, "x",
       Source{"BM_NeverRecordCostRatio/7/", "plain_min_us", 1}, "plain lower-cased check, us", true},
      {"never-record check, developer screen, escapes on one line in four",
       {"BM_NeverRecordCostRatio/8/", "check_min_us", 1}, 2, true, "x",
       Source{"BM_NeverRecordCostRatio/8/", "plain_min_us", 1}, "plain lower-cased check, us", true},
      {"never-record check, escapes nested 4 MB deep, per byte", {"BM_NestedEscapesPerByte/0/", "per_byte_4MB_ns", 1},
       1.2, true, "x", Source{"BM_NestedEscapesPerByte/0/", "per_byte_1MB_ns", 1}, "the same chain 1 MB deep, ns a byte",
       true},
      {"never-record check, two escapes each the other's layer, 4 MB, per byte",
       {"BM_NestedEscapesPerByte/1/", "per_byte_4MB_ns", 1}, 1.2, true, "x",
       Source{"BM_NestedEscapesPerByte/1/", "per_byte_1MB_ns", 1}, "the same chain 1 MB deep, ns a byte", true},
      {"never-record check, an encoded-word and an escape each the other's layer, 4 MB, per byte",
       {"BM_NestedEscapesPerByte/4/", "per_byte_4MB_ns", 1}, 1.2, true, "x",
       Source{"BM_NestedEscapesPerByte/4/", "per_byte_1MB_ns", 1}, "the same chain 1 MB deep, ns a byte", true},
      {"never-record check, quoted-printable and an escape in turn in a mail, 4 MB, per byte",
       {"BM_NestedEscapesPerByte/5/", "per_byte_4MB_ns", 1}, 1.2, true, "x",
       Source{"BM_NestedEscapesPerByte/5/", "per_byte_1MB_ns", 1}, "the same chain 1 MB deep, ns a byte", true},
      {"resident growth while serving hostile load (peak)", {"HostileGatewayLoad/1/", "peak_growth_MB", 1}, 200, true,
       "MB", Source{"HostileGatewayLoad/0/", "peak_growth_MB", 1}, "no hostile connection"},
  };
  return all;
}

class SummaryReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& reports) override {
    for (const auto& r : reports) {
      if (r.error_occurred) continue;
      // A repeated benchmark is read at its median.
      if (r.run_type == Run::RT_Aggregate && r.aggregate_name != "median") continue;
      auto& kept = runs_[r.run_name.str() + "/"];
      if (!kept.empty() && r.run_type != Run::RT_Aggregate) continue;
      kept.clear();
      for (const auto& [name, counter] : r.counters) kept[name] = counter.value;
      kept[""] = r.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(r.time_unit) * 1e3;
    }
    ConsoleReporter::ReportRuns(reports);
  }

  void printSummary() const {
    std::printf("\nSummary (figures and baselines from this run)\n");
    std::printf("%-56s %14s %14s %14s  %s\n", "where", "figure", "goal", "baseline", "");
    for (const auto& g : goals()) {
      auto figure = value(g.figure);
      const auto baseline = g.baseline ? value(*g.baseline) : std::nullopt;
      if (g.ratio) figure = figure && baseline && *baseline > 0 ? std::optional<double>(*figure / *baseline) : std::nullopt;
      std::string verdict = "not run";
      if (figure) verdict = (g.atMost ? *figure <= g.goal : *figure >= g.goal) ? "met" : "MISSED";
      std::printf("%-56s %14s %14s %14s  %s%s\n", g.where.c_str(), shown(figure, g.unit).c_str(),
                  ((g.atMost ? "<= " : ">= ") + shown(g.goal, g.unit)).c_str(),
                  shown(baseline, g.ratio ? std::string() : g.unit).c_str(),
                  verdict.c_str(), baseline ? (" (baseline: " + g.baselineIs + ")").c_str() : "");
    }
  }

 private:
  std::optional<double> value(const Source& s) const {
    for (const auto& [name, counters] : runs_) {
      if (name.rfind(s.run, 0) != 0) continue;
      auto it = counters.find(s.counter);
      if (it == counters.end()) return std::nullopt;
      return it->second * s.scale;
    }
    return std::nullopt;
  }

  static std::string shown(std::optional<double> v, const std::string& unit) {
    if (!v || !std::isfinite(*v)) return "-";
    char buf[64];
    std::snprintf(buf, sizeof buf, *v >= 1000 ? "%.0f %s" : "%.2f %s", *v, unit.c_str());
    return buf;
  }

  std::map<std::string, std::map<std::string, double>> runs_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  SummaryReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.printSummary();
  benchmark::Shutdown();
  return 0;
}
