// A store the way the previous release left it, through this release's update: a
// migrated oldest-era store of N moments and memories (encrypted), its file made without
// incremental auto-vacuum as the previous release made every file, then a part of its
// rows deleted as a user's deletions and the daily prunes would, which leaves their
// pages free inside the file for good. The built quorvan-migrator then runs the update
// as a user's would (no step is pending: only the one rewrite such a file is owed).
//
// Reported beside the same run's baseline, a compacted copy of the same store made just
// before the update (`VACUUM INTO` with its key: a file with no free page in it): the
// file's size, its free pages, whether it can give pages back from now on, and a read
// (every moment's and memory's text, the median of five passes, the file's pages in the
// cache). The figure to read is the updated file ÷ the compacted copy (goal: within
// 1.2×).
//
//   quorvan_bench_free_pages [--moments N] [--delete PERCENT] [--in DIR]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "Fixtures/TempDir.h"
#include "MigrationsTests/EraStores.h"
#include "MigrationsTests/OldStores.h"
#include "QuorvanSQL/DatabaseQueue.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using quorvan::sql::Connection;

const std::string kPass = "bench free pages passphrase";

struct Figures {
  std::int64_t bytes = 0;      // the file and its log
  std::int64_t pages = 0, freePages = 0;
  std::int64_t autoVacuum = 0;  // 0 none, 2 incremental
  std::int64_t moments = 0, memories = 0;
  double readMs = 0;            // median of five passes
};

std::int64_t bytesOf(const std::string& path) {
  std::error_code ec;
  std::int64_t total = 0;
  for (const char* side : {"", "-wal"}) {
    const auto n = fs::file_size(path + side, ec);
    if (!ec) total += static_cast<std::int64_t>(n);
  }
  return total;
}

Figures measure(const std::string& path) {
  Figures f;
  f.bytes = bytesOf(path);
  auto db = quorvan::testing::openStore(path, kPass);
  db->read([&](Connection& c) {
    f.pages = c.scalar<std::int64_t>("PRAGMA page_count").value_or(0);
    f.freePages = c.scalar<std::int64_t>("PRAGMA freelist_count").value_or(0);
    f.autoVacuum = c.scalar<std::int64_t>("PRAGMA auto_vacuum").value_or(-1);
    f.moments = c.scalar<std::int64_t>("SELECT count(*) FROM moment").value_or(0);
    f.memories = c.scalar<std::int64_t>("SELECT count(*) FROM note").value_or(0);
  });
  std::vector<double> passes;
  for (int pass = 0; pass < 6; ++pass) {
    const auto start = Clock::now();
    db->read([&](Connection& c) {
      (void)c.scalar<std::int64_t>("SELECT sum(length(text)) FROM note");
      (void)c.scalar<std::int64_t>("SELECT sum(length(title) + length(window)) FROM moment");
      (void)c.scalar<std::int64_t>("SELECT count(*) FROM moment_text_content");
    });
    // The first pass fills the cache; it is not counted.
    if (pass > 0) passes.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  std::sort(passes.begin(), passes.end());
  f.readMs = passes[passes.size() / 2];
  return f;
}

void print(const char* name, const Figures& f) {
  std::printf("%-38s %10.1f MB %9lld pages %9lld free %-12s read %8.1f ms  (%lld moments, %lld memories)\n", name,
              f.bytes / 1e6, static_cast<long long>(f.pages), static_cast<long long>(f.freePages),
              f.autoVacuum == 2 ? "incremental" : f.autoVacuum == 0 ? "none" : "full", f.readMs,
              static_cast<long long>(f.moments), static_cast<long long>(f.memories));
}

}  // namespace

int main(int argc, char** argv) {
  quorvan::testing::EraSeed seed;
  seed.moments = 40'000;
  seed.momentsPerChapter = 20;
  seed.meetings = 20;
  seed.linesPerMeeting = 50;
  int deletePercent = 50;
  std::optional<std::string> in;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    const bool valued = i + 1 < argc;
    if (a == "--moments" && valued) seed.moments = std::stoll(argv[++i]);
    else if (a == "--delete" && valued) deletePercent = std::atoi(argv[++i]);
    else if (a == "--in" && valued) in = argv[++i];
    else {
      std::cerr << "usage: quorvan_bench_free_pages [--moments N] [--delete PERCENT] [--in DIR]\n";
      return 64;
    }
  }
  std::optional<quorvan::testing::TempDir> scratchDir;
  fs::path scratch;
  if (in) {
    scratch = fs::path(*in) / "bench-free-pages";
    fs::create_directories(scratch);
  } else {
    scratchDir.emplace();
    scratch = scratchDir->path();
  }
  const auto store = (scratch / "data.db").string();
  const auto compacted = (scratch / "compacted.db").string();
  try {
    // The store the previous release served: migrated, then its file as that release
    // made files (no incremental auto-vacuum).
    quorvan::testing::makeOldestEraStore(store, kPass, seed);
    const auto first = quorvan::testing::runMigrator(
        scratch, {"--db", store, "--key-from-stdin", "--apply", "--backup-dir", (scratch / "b1").string()}, kPass);
    if (first.status != 0) throw std::runtime_error("the first update failed: " + first.out + first.err);
    fs::remove_all(scratch / "b1");
    quorvan::testing::openStore(store, kPass)->writeWithoutTransaction([&](Connection& c) {
      c.execute("PRAGMA auto_vacuum = NONE");
      c.execute("VACUUM");
      // Memories beside the moments, a quarter as many, each a few lines long.
      c.execute("BEGIN");
      for (std::int64_t i = 0; i < seed.moments / 4; ++i)
        c.execute("INSERT INTO note (text, why, writer, created_at, kind) VALUES (?, 'kept', 'claude', 1e9, 'note')",
                  {"a memory about the gantry crane and the capstan winch in bay " + std::to_string(i) + ": " +
                   std::string(300, static_cast<char>('a' + i % 26))});
      c.execute("COMMIT");
      // The prunes and the user's deletions: the oldest share of the moments gone (whole
      // pages of them, now free), and memories here and there (pages left part empty).
      const auto share = static_cast<std::int64_t>(deletePercent);
      c.execute("DELETE FROM moment WHERE id < (SELECT min(id) + (max(id) - min(id)) * ? / 100 FROM moment)", {share});
      c.execute("DELETE FROM moment_text WHERE rowid NOT IN (SELECT id FROM moment)");
      c.execute("DELETE FROM note WHERE abs(id * 7919) % 100 < ?", {share});
      c.execute("PRAGMA wal_checkpoint(TRUNCATE)");
    });
    const auto before = measure(store);
    // The same run's baseline: the same rows with no free page.
    fs::remove(compacted);
    quorvan::testing::openStore(store, kPass)->readWithoutTransaction(
        [&](Connection& c) { c.execute("VACUUM INTO ?", {compacted}); });
    const auto baseline = measure(compacted);

    const auto start = Clock::now();
    const auto update = quorvan::testing::runMigrator(
        scratch, {"--db", store, "--key-from-stdin", "--apply", "--backup-dir", (scratch / "b2").string()}, kPass);
    const double updateS = std::chrono::duration<double>(Clock::now() - start).count();
    if (update.status != 0) throw std::runtime_error("the update failed: " + update.out + update.err);
    fs::remove_all(scratch / "b2");
    const auto after = measure(store);

    std::printf("free pages of a previous-release store, %lld moments seeded, %d%% of the rows deleted\n",
                static_cast<long long>(seed.moments), deletePercent);
    print("previous release's file", before);
    print("after this release's update", after);
    print("baseline: compacted copy (VACUUM INTO)", baseline);
    std::printf("update %.1f s; the update %s the store\n", updateS,
                update.out.find("COMPACT") != std::string::npos ? "rewrote" : "did NOT rewrite");
    std::printf("size ÷ compacted: before %.2f×, after %.2f× (goal ≤ 1.2×); read ÷ compacted: before %.2f×, after "
                "%.2f×\n",
                static_cast<double>(before.bytes) / baseline.bytes, static_cast<double>(after.bytes) / baseline.bytes,
                before.readMs / baseline.readMs, after.readMs / baseline.readMs);
  } catch (const std::exception& e) {
    std::cerr << "quorvan_bench_free_pages: " << e.what() << "\n";
    return 1;
  }
  if (in) fs::remove_all(scratch);
  return 0;
}
