// The free pages' give-back as the daemon runs it, on a large store: a copy of the
// shared recall corpus's store (RecallCorpus.h, QUORVAN_BENCH_MOMENTS moments, 1000000
// for the headline run; the corpus itself is left as the other benchmarks expect it)
// with pages freed the way a re-index frees them: every other moment taken out with its
// index rows, then the slice and title indexes rewritten whole, so that the live pages
// sit at the file's end and the free ones before them (each page given back is a page
// moved). The daemon's own chore (FreePagesChore, its default limits) over the real
// encrypted store, asked as often as a busy chores batch asks (every 0.5 s), for
// QUORVAN_BENCH_GIVE_BACK_SECONDS (default 120). Counters: the process's CPU over the
// time pages were owed (`share_pct`, up to the last call that gave some back; goal
// <= 1 %) and over the whole window (`window_share_pct`), beside the same run's
// baseline (`asking_share_pct`: the same calls, for a quarter of the time, to a chore the file
// owes nothing, which only read the counts); the pages given back per minute, the free
// pages before and after, and the hours the rest would take at that pace.
#include <benchmark/benchmark.h>

#include <time.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "QuorvanEngine/Distil/FreePagesChore.h"
#include "RecallCorpus.h"

namespace {

using namespace quorvan;
using namespace quorvan::bench;

double processCpuSeconds() {
  timespec t{};
  ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

double steadySeconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// A copy of the corpus's store in a scratch folder, pages freed in it as an update's
// re-index frees them; the folder goes with it.
struct FreedCopy {
  std::filesystem::path dir;
  std::shared_ptr<store::EncryptedDataStore> data;

  explicit FreedCopy(Corpus& c)
      : dir(std::filesystem::temp_directory_path() / ("quorvan-give-back-" + std::to_string(::getpid()))) {
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir / "frames");
    for (const char* suffix : {"", "-wal"}) {
      const auto from = c.dir / (std::string("truth.db") + suffix);
      if (std::filesystem::exists(from)) std::filesystem::copy_file(from, dir / (std::string("truth.db") + suffix));
    }
    data = std::make_shared<store::EncryptedDataStore>((dir / "truth.db").string(), (dir / "frames").string(),
                                                        std::string("bench"));
    data->db().write([&](sql::Connection& db) {
      for (std::int64_t id = 2; id <= c.moments; id += 2) {
        store::RecallIndex::deleteMoment(db, id);
        db.execute("DELETE FROM moment WHERE id = ?", {id});
      }
    });
    for (const char* table : {"slice_fts", "title_fts"}) {
      data->db().write([&](sql::Connection& db) {
        db.execute(std::string("INSERT INTO ") + table + " (" + table + ") VALUES ('optimize')");
      });
    }
  }
  FreedCopy(const FreedCopy&) = delete;
  FreedCopy& operator=(const FreedCopy&) = delete;
  ~FreedCopy() {
    data.reset();
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
  }
};

struct Window {
  double share = 0;  // CPU seconds over wall seconds, the whole window
  std::int64_t given = 0;
  double seconds = 0;
  // Up to the end of the last call that gave pages back: the share while pages were
  // owed, which a give-back ended inside the window would otherwise dilute.
  double owedShare = 0;
  double owedSeconds = 0;
};

// The chore asked every half second for `seconds`, the process's CPU over that time.
Window watch(engine::FreePagesChore& chore, double seconds) {
  Window w;
  const double wall0 = steadySeconds(), cpu0 = processCpuSeconds();
  double lastWall = wall0, lastCpu = cpu0;
  for (double next = wall0; steadySeconds() - wall0 < seconds; next += 0.5) {
    const auto given = chore.run().given;
    w.given += given;
    if (given > 0) {
      lastWall = steadySeconds();
      lastCpu = processCpuSeconds();
    }
    const double wait = next + 0.5 - steadySeconds();
    if (wait > 0) std::this_thread::sleep_for(std::chrono::duration<double>(wait));
  }
  w.seconds = steadySeconds() - wall0;
  w.share = (processCpuSeconds() - cpu0) / w.seconds;
  w.owedSeconds = lastWall - wall0;
  w.owedShare = w.owedSeconds > 0 ? (lastCpu - cpu0) / w.owedSeconds : 0;
  return w;
}

void BM_GiveBackShare(benchmark::State& state) {
  Corpus& c = corpus();
  FreedCopy copy(c);
  auto& store = *copy.data;
  const double seconds = static_cast<double>(fromEnv("QUORVAN_BENCH_GIVE_BACK_SECONDS", 120));
  for (auto _ : state) {
    const auto before = store.freePageCount();
    if (!before) {
      state.SkipWithError("the corpus's store cannot give pages back");
      return;
    }
    engine::FreePagesChore::Limits owesNothing;
    owesNothing.freeShare = 2;  // no file is more than all free
    engine::FreePagesChore asking(store, nullptr, owesNothing);
    const Window baseline = watch(asking, seconds / 4);
    engine::FreePagesChore chore(store, nullptr, engine::FreePagesChore::Limits{});
    const Window work = watch(chore, seconds);
    const auto after = store.freePageCount().value_or(engine::FreePageCount{});
    const double perMinute =
        static_cast<double>(work.given) * 60 / (work.owedSeconds > 0 ? work.owedSeconds : work.seconds);
    // Left to give: the free pages over the share the chore leaves alone.
    const double left = static_cast<double>(after.free) - engine::FreePagesChore::Limits{}.freeShare *
                                                              static_cast<double>(after.pages);
    // While pages were owed, and over the whole window.
    state.counters["share_pct"] = (work.owedSeconds > 0 ? work.owedShare : work.share) * 100;
    state.counters["window_share_pct"] = work.share * 100;
    state.counters["owed_s"] = work.owedSeconds;
    state.counters["asking_share_pct"] = baseline.share * 100;
    state.counters["pages_per_min"] = perMinute;
    state.counters["free_before"] = static_cast<double>(before->free);
    state.counters["free_after"] = static_cast<double>(after.free);
    state.counters["pages"] = static_cast<double>(after.pages);
    state.counters["hours_left"] = perMinute > 0 && left > 0 ? left / perMinute / 60 : 0;
    state.counters["moments"] = static_cast<double>(c.moments);
  }
}
BENCHMARK(BM_GiveBackShare)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
