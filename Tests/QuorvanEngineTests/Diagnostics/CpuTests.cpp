#include <algorithm>
#include <chrono>
#include <gtest/gtest.h>

#include <ctime>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

#include "Fixtures/TempDir.h"
#include "QuorvanEngine/CpuLedger.h"
#include "QuorvanEngine/CpuMeter.h"
#include "QuorvanEngine/Data/InMemoryDataStore.h"
#include "QuorvanFoundations/Regex.h"
#include "QuorvanEngine/Trace.h"

using namespace quorvan::engine;
using quorvan::testing::readFile;
using quorvan::testing::TempDir;

namespace {

struct Tick {
  int64_t start;
  std::vector<CpuLaneMs> rows;
};

std::vector<CpuLaneMs> sorted(std::vector<CpuLaneMs> rows) {
  std::sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) { return a.lane < b.lane; });
  return rows;
}

// Spins until this thread has used `d` of CPU time: a wall-clock budget would
// burn far less on a loaded machine and make the thresholds below flaky.
void burnCpu(std::chrono::milliseconds d) {
  auto cpuNs = [] {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<std::int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
  };
  const std::int64_t until = cpuNs() + static_cast<std::int64_t>(d.count()) * 1'000'000;
  volatile uint64_t x = 0;
  while (cpuNs() < until) x = x + 1;
}

class CpuTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Trace::redirect((dir_ / "trace.log").string(), (dir_ / "quorvan.log").string());
    Trace::setEnabled(true);
    CpuMeter::resetForTesting();
    CpuMeter::setProcessClockForTesting([this] { return procNs_; });
    CpuLedger::resetForTesting();
    CpuLedger::setClocksForTesting([this] { return monoNs_; }, [this] { return cpuSeconds_; });
  }
  void TearDown() override {
    CpuMeter::setProcessClockForTesting(nullptr);
    CpuMeter::resetForTesting();
    CpuLedger::setClocksForTesting(nullptr, nullptr);
    CpuLedger::resetForTesting();
    Trace::setEnabled(false);
  }
  CpuMeter::TickWriter recorder() {
    return [this](int64_t start, const std::vector<CpuLaneMs>& rows) { ticks_.push_back({start, sorted(rows)}); };
  }
  std::string trace() { return readFile(dir_ / "trace.log"); }

  TempDir dir_;
  uint64_t procNs_ = 1'000'000'000;
  uint64_t monoNs_ = 5'000'000'000;
  double cpuSeconds_ = 10;
  std::vector<Tick> ticks_;
};

}  // namespace

TEST_F(CpuTest, CheckpointBeforeStartOnlyAnchors) {
  CpuMeter::recordHelperNs(9'000'000, CpuMeter::Lane::ocr);
  CpuMeter::checkpoint(recorder(), 1000, 300);
  EXPECT_TRUE(ticks_.empty());
  procNs_ += 4'000'000;
  CpuMeter::checkpoint(recorder(), 1000, 300);
  ASSERT_EQ(ticks_.size(), 1u);
  EXPECT_EQ(ticks_[0].rows, (std::vector<CpuLaneMs>{{"overhead", 4}}));  // the ocr time went with the anchoring
}

TEST_F(CpuTest, RowsRoundToMillisecondsAndOverheadIsTheRest) {
  CpuMeter::start();
  CpuMeter::recordHelperNs(400'000, CpuMeter::Lane::capture);  // 0.4 ms: left out, still metered
  CpuMeter::recordHelperNs(600'000, CpuMeter::Lane::ocr);      // 0.6 ms: written as 1
  CpuMeter::recordHelperNs(5'000'000, CpuMeter::Lane::transcription);  // helpers: not part of "metered"
  CpuMeter::recordHelperNs(0, "never");
  procNs_ += 10'000'000;
  CpuMeter::checkpoint(recorder(), 1'000'123, 300);
  ASSERT_EQ(ticks_.size(), 1u);
  EXPECT_EQ(ticks_[0].start, 999'900);
  EXPECT_EQ(ticks_[0].rows, (std::vector<CpuLaneMs>{{"ocr", 1}, {"overhead", 9}, {"transcription", 5}}));

  // Nothing measured since: one overhead row with the whole process time.
  procNs_ += 7'499'999;
  CpuMeter::checkpoint(recorder(), 1'000'500, 300);
  EXPECT_EQ(ticks_[1].rows, (std::vector<CpuLaneMs>{{"overhead", 7}}));
  EXPECT_EQ(ticks_[1].start, 1'000'500);
}

TEST_F(CpuTest, AFailedWriteKeepsTheWindowForTheNextCheckpoint) {
  CpuMeter::start();
  CpuMeter::recordHelperNs(3'000'000, CpuMeter::Lane::distil);
  procNs_ += 5'000'000;
  CpuMeter::checkpoint([](int64_t, const std::vector<CpuLaneMs>&) { throw std::runtime_error("disk full"); }, 600, 300);
  EXPECT_NE(trace().find("quorvan [cpu] checkpoint write failed \u2014 window retained for additive retry: disk full\n"),
            std::string::npos);
  CpuMeter::recordHelperNs(1'000'000, CpuMeter::Lane::distil);
  procNs_ += 5'000'000;
  CpuMeter::checkpoint(recorder(), 900, 300);
  ASSERT_EQ(ticks_.size(), 1u);
  EXPECT_EQ(ticks_[0].start, 900);
  EXPECT_EQ(ticks_[0].rows, (std::vector<CpuLaneMs>{{"distil", 4}, {"overhead", 6}}));
}

TEST_F(CpuTest, TimeAddedDuringTheWriteGoesToTheNextWindow) {
  CpuMeter::start();
  CpuMeter::recordHelperNs(2'000'000, CpuMeter::Lane::capture);
  procNs_ += 10'000'000;
  CpuMeter::checkpoint(
      [&](int64_t start, const std::vector<CpuLaneMs>& rows) {
        CpuMeter::recordHelperNs(3'000'000, CpuMeter::Lane::capture);  // accrues while the row is written
        CpuMeter::recordHelperNs(1'000'000, CpuMeter::Lane::slices);
        ticks_.push_back({start, sorted(rows)});
      },
      0, 300);
  EXPECT_EQ(ticks_[0].rows, (std::vector<CpuLaneMs>{{"capture", 2}, {"overhead", 8}}));
  procNs_ += 10'000'000;
  CpuMeter::checkpoint(recorder(), 300, 300);
  EXPECT_EQ(ticks_[1].rows, (std::vector<CpuLaneMs>{{"capture", 3}, {"overhead", 6}, {"slices", 1}}));
}

TEST_F(CpuTest, MeteredBeyondTheProcessTotalClampsOverhead) {
  CpuMeter::start();
  CpuMeter::recordHelperNs(8'000'000, CpuMeter::Lane::ocr);
  procNs_ += 5'000'000;
  CpuMeter::checkpoint(recorder(), 0, 300);
  EXPECT_EQ(ticks_[0].rows, (std::vector<CpuLaneMs>{{"ocr", 8}, {"overhead", 0}}));
  EXPECT_NE(trace().find("quorvan [cpu] metered lanes 8000000ns exceed process total 5000000ns \u2014 clamped to 0 "
                         "(metering bug?)\n"),
            std::string::npos);
}

TEST_F(CpuTest, MeasureCountsThreadTimeEvenWhenTheBodyThrows) {
  CpuMeter::start();
  EXPECT_EQ(CpuMeter::measure(CpuMeter::Lane::capture, [] { return 7; }), 7);
  EXPECT_THROW(CpuMeter::measure(CpuMeter::Lane::ocr,
                                 [] {
                                   burnCpu(std::chrono::milliseconds(30));
                                   throw std::runtime_error("x");
                                 }),
               std::runtime_error);
  procNs_ += 10'000'000'000;
  CpuMeter::checkpoint(recorder(), 0, 300);
  auto rows = ticks_.at(0).rows;
  auto ocr = std::find_if(rows.begin(), rows.end(), [](auto& r) { return r.lane == "ocr"; });
  ASSERT_NE(ocr, rows.end());
  EXPECT_GE(ocr->cpuMs, 10);
}

TEST_F(CpuTest, CheckpointWritesIntoAStore) {
  InMemoryDataStore store;
  CpuMeter::start();
  CpuMeter::recordHelperNs(2'000'000, CpuMeter::Lane::capture);
  procNs_ += 5'000'000;
  CpuMeter::checkpoint(store, 600, 300);
  CpuTotals totals = store.cpuTotals();
  EXPECT_EQ(totals.cpuMs, 5);
}

TEST(CpuMeterProcess, HelperAndProcessTimes) {
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    burnCpu(std::chrono::milliseconds(150));
    _exit(0);
  }
  siginfo_t info{};
  ASSERT_EQ(waitid(P_PID, static_cast<id_t>(child), &info, WEXITED | WNOWAIT), 0);  // exited, not reaped
  EXPECT_GT(CpuMeter::helperCpuNs(child), 50'000'000u);
  int status = 0;
  rusage usage{};
  ASSERT_EQ(wait4(child, &status, 0, &usage), child);
  EXPECT_GT(CpuMeter::rusageNs(usage), 50'000'000u);
  EXPECT_EQ(CpuMeter::helperCpuNs(child), 0u);  // reaped: nothing left to read
  EXPECT_GT(CpuMeter::processCpuNs(), 0u);
}

TEST_F(CpuTest, LedgerReportsOncePerInterval) {
  CpuLedger::record("ignored before the window", 1);
  CpuLedger::reportIfDue(60);  // the first call starts the window
  CpuLedger::resetForTesting();
  CpuLedger::reportIfDue(60);
  CpuLedger::record("ocr", 200'000'000);
  CpuLedger::record("ocr", 100'000'000);
  CpuLedger::record("capture", 1'250'000'000);
  monoNs_ += 30'000'000'000;
  CpuLedger::reportIfDue(60);  // not yet due
  EXPECT_EQ(trace(), "");
  monoNs_ += 30'000'000'000;
  cpuSeconds_ += 3;
  CpuLedger::reportIfDue(60);
  quorvan::engine::Regex line(
      R"(^quorvan \[cpu\] 5\.0% avg over 60s · fd \d+ \| capture 1x/1\.2s · ocr 2x/0\.3s\n$)");
  EXPECT_TRUE(line.contains(trace())) << trace();
  CpuLedger::reportIfDue(60);  // just reported: nothing
  monoNs_ += 61'000'000'000;
  CpuLedger::reportIfDue(60);
  std::string all = trace();
  EXPECT_EQ(all.substr(all.size() - 15), "all lanes idle\n") << all;
  EXPECT_NE(all.find("0.0% avg over 61s"), std::string::npos) << all;
}

TEST_F(CpuTest, LedgerResetsItsWindowWithTracingOff) {
  CpuLedger::reportIfDue(60);
  CpuLedger::measure("capture", [this] { monoNs_ += 2'000'000'000; });
  Trace::setEnabled(false);
  monoNs_ += 60'000'000'000;
  CpuLedger::reportIfDue(60);  // resets, writes nothing
  Trace::setEnabled(true);
  monoNs_ += 60'000'000'000;
  CpuLedger::reportIfDue(60);
  EXPECT_NE(trace().find("| all lanes idle\n"), std::string::npos) << trace();
  EXPECT_EQ(trace().find("capture"), std::string::npos);
  EXPECT_GT(CpuLedger::openFileCount(), 2);
}
