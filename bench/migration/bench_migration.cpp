// Every migration step over a store of about 1.3 GB, as a user runs it: the built
// quorvan-migrator applies the whole roster to an encrypted store of the oldest era
// (about two million moments with screen text, chapters, meetings and memories), made
// here in a fresh temporary folder that is removed at the end. Reported: the apply's
// wall time and peak resident memory, and the plan alone, beside baselines measured on
// the same file in the same run (a plain copy of its bytes, and SQLite copying it
// through `VACUUM INTO` with its key).
//
// A second, small store whose moments hold a few 1 MB captured lines is measured the
// same way: long texts are what the clean-text steps read character by character.
//
// With --compare BINARY, the same seeded store is migrated a second time, from the same
// bytes, by that other build of quorvan-migrator (the previous commit's, say), and its
// figures are printed beside this build's. Each apply's phases (the backup, the working
// copy, each step and its verify, the compaction, the rename) follow its figures, and
// with --statements the statements that took the most of its time.
//
//   quorvan_bench_migration [--moments N] [--long-texts K] [--long-mb M] [--long-only] [--in DIR]
//                           [--compare BINARY] [--statements]
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "Fixtures/TempDir.h"
#include "MigrationsTests/EraStores.h"
#include "MigrationsTests/OldStores.h"
#include "QuorvanSQL/DatabaseQueue.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

const std::string key = "bench key";
constexpr double goalSeconds = 300.0;
constexpr double goalMB = 300.0;
// The apply beside SQLite copying the same store through `VACUUM INTO`: the backup, its
// check, every step and the compaction together within a few copies' time.
constexpr double goalTimesCopy = 5.0;

struct Measured {
  int status = -1;
  double seconds = 0;
  double peakMB = 0;
  std::string out, err;
};

// Runs the migrator with the key on its standard input, timing it and reading its peak
// resident size from the kernel's account of the finished child.
Measured runMigrator(const fs::path& scratch, const std::string& binary, const std::vector<std::string>& args) {
  const auto in = (scratch / "stdin").string(), out = (scratch / "stdout").string(), err = (scratch / "stderr").string();
  quorvan::testing::writeFile(in, key);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, in.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  std::vector<std::string> owned{binary};
  owned.insert(owned.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : owned) argv.push_back(a.data());
  argv.push_back(nullptr);
  Measured m;
  pid_t pid = 0;
  const auto start = Clock::now();
  const int spawned = posix_spawn(&pid, binary.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return m;
  int status = 0;
  rusage usage{};
  wait4(pid, &status, 0, &usage);
  m.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  m.peakMB = static_cast<double>(usage.ru_maxrss) / 1024.0;  // kilobytes on Linux
  m.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  m.out = quorvan::testing::readFile(out);
  m.err = quorvan::testing::readFile(err);
  return m;
}

double secondsOf(const std::function<void()>& work) {
  const auto start = Clock::now();
  work();
  return std::chrono::duration<double>(Clock::now() - start).count();
}

std::uintmax_t freeBytes(const fs::path& at) {
  struct statvfs v {};
  if (statvfs(at.c_str(), &v) != 0) return 0;
  return static_cast<std::uintmax_t>(v.f_bavail) * v.f_frsize;
}

// A temporary folder removed with everything in it, whatever way the run ends.
struct Scratch {
  fs::path path;
  explicit Scratch(const fs::path& parent) {
    std::string pattern = (parent / "quorvan-bench-migration-XXXXXX").string();
    if (!mkdtemp(pattern.data())) throw std::runtime_error("cannot make a folder under " + parent.string());
    path = pattern;
  }
  ~Scratch() {
    std::error_code ignored;
    fs::remove_all(path, ignored);
  }
};

// The plan and the apply of one build of the migrator over `store`, and their figures
// beside the same run's baselines.
bool applyOnce(const fs::path& scratch, const std::string& store, const std::string& binary,
               const quorvan::testing::EraSeed& seed, int longTexts, std::uintmax_t bytes, double copied,
               double vacuumed) {
  const auto plan = runMigrator(scratch, binary, {"--db", store, "--key-from-stdin"});
  if (plan.status != 0) {
    std::cerr << plan.out << plan.err;
    return false;
  }
  const auto backups = scratch / "backups";
  const auto apply = runMigrator(scratch, binary, {"--db", store, "--key-from-stdin", "--apply", "--backup-dir", backups.string()});
  if (apply.status != 0) {
    std::cerr << apply.out << apply.err;
    return false;
  }
  // Each step's own time, from the run's report.
  std::cout << "\nper step (from the migrator's report):\n";
  const std::regex ran(R"(RUN     (\S+) — [^\n]*\n\s+applied in (\d+)ms)");
  for (std::sregex_iterator it(apply.out.begin(), apply.out.end(), ran), end; it != end; ++it)
    std::printf("  %-30s %8.1f s\n", (*it)[1].str().c_str(), std::stod((*it)[2].str()) / 1000.0);
  // Where the apply's time went: its phases, and the statements that took the most of it
  // (a build that does not time its phases says nothing of them).
  {
    std::istringstream said(apply.err);
    std::vector<std::string> phases, statements;
    for (std::string line; std::getline(said, line);) {
      if (line.rfind("PHASE ", 0) == 0) phases.push_back(line.substr(6));
      else if (line.rfind("SPENT ", 0) == 0 && statements.size() < 15) statements.push_back(line.substr(6));
    }
    if (!phases.empty()) std::cout << "\nphases (seconds since the apply began):\n";
    for (const auto& p : phases) std::cout << "  " << p << "\n";
    if (!statements.empty()) std::cout << "\nstatements that took the most time (all runs of each):\n";
    for (const auto& s : statements) std::cout << "  " << s << "\n";
  }
  const std::regex total(R"(\ntotal\s+(\d+)ms)");
  std::smatch t;
  const double transaction = std::regex_search(apply.out, t, total) ? std::stod(t[1].str()) / 1000.0 : -1;

  std::printf("\n%-44s %12s %12s\n", "figure", "measured", "goal");
  if (longTexts == 0) {
    std::printf("%-44s %10.2f s %10.0f s  %s\n", "apply, every step (wall, whole program)", apply.seconds, goalSeconds,
                apply.seconds <= goalSeconds ? "met" : "MISSED");
    std::printf("%-44s %9.1f MB %9.0f MB  %s\n", "apply, peak resident memory", apply.peakMB, goalMB,
                apply.peakMB <= goalMB ? "met" : "MISSED");
  } else {
    std::printf("%-44s %10.2f s\n", "apply, every step (wall, whole program)", apply.seconds);
    std::printf("%-44s %9.1f MB\n", "apply, peak resident memory", apply.peakMB);
  }
  std::printf("%-44s %10.1f s\n", "  of which the steps' write transaction", transaction);
  std::printf("%-44s %10.1f s %9.1f MB\n", "plan alone (wall, peak memory)", plan.seconds, plan.peakMB);
  std::printf("%-44s %10.1f s\n", "baseline: plain copy of the store's bytes", copied);
  std::printf("%-44s %10.2f s\n", "baseline: VACUUM INTO with its key", vacuumed);
  if (vacuumed > 0) {
    const double times = apply.seconds / vacuumed;
    std::printf("%-44s %10.2f × %9.0f ×  %s\n", "apply ÷ VACUUM INTO of the same store", times, goalTimesCopy,
                times <= goalTimesCopy ? "met" : "MISSED");
  }
  std::printf("%-44s %10.1f MB (%lld moments)\n", "store size before", static_cast<double>(bytes) / (1 << 20),
              static_cast<long long>(seed.moments));
  std::printf("%-44s %10.1f MB\n", "store size after", static_cast<double>(fs::file_size(store)) / (1 << 20));
  return true;
}

// The build names this build's migrator (bench/CMakeLists.txt); a compile of this file
// outside that target knows none, and such a program refuses to run rather than guess.
#ifndef QUORVAN_MIGRATOR_BINARY
#define QUORVAN_MIGRATOR_BINARY ""
#endif

// This build's migrator, and the one --compare names.
std::vector<std::pair<std::string, std::string>> builds(const std::optional<std::string>& compare) {
  if (std::string(QUORVAN_MIGRATOR_BINARY).empty())
    throw std::runtime_error("this program was built without its migrator's path (QUORVAN_MIGRATOR_BINARY)");
  std::vector<std::pair<std::string, std::string>> out{{"this build", QUORVAN_MIGRATOR_BINARY}};
  if (compare) out.emplace_back("compared build", *compare);
  return out;
}

// One store measured: seeded in `scratch`, its baselines, then the plan and the apply.
// Long texts, when asked for, replace the screen text of a few moments spread over the
// store with one captured line of `longBytes` bytes each (half of them not ASCII).
bool measure(const fs::path& scratch, const quorvan::testing::EraSeed& seed, int longTexts, std::size_t longBytes,
             const std::optional<std::string>& compare) {
  const auto store = (scratch / "support/data.db").string();
  fs::create_directories(scratch / "support");

  std::cout << "\nseeding " << seed.moments << " moments of the oldest era";
  if (longTexts > 0) std::cout << ", " << longTexts << " of them holding a " << longBytes / 1000000 << " MB line";
  std::cout << "…" << std::endl;
  const auto seeded = secondsOf([&] {
    quorvan::testing::makeOldestEraStore(store, key, seed);
    if (longTexts == 0) return;
    quorvan::testing::openStore(store, key)->write([&](quorvan::sql::Connection& c) {
      for (int i = 0; i < longTexts; ++i) {
        const std::string unit = i % 2 ? "ünïcödé wörds in ä löng lïne " : "a long captured log line with words ";
        std::string text;
        while (text.size() < longBytes) text += unit;
        const auto id = 1 + (seed.moments - 1) * (i + 1) / (longTexts + 1);
        c.execute("UPDATE moment_text SET text = ? WHERE rowid = ?", {text, static_cast<std::int64_t>(id)});
      }
    });
  });
  const auto bytes = fs::file_size(store);
  std::cout << "store " << static_cast<double>(bytes) / (1 << 20) << " MB, seeded in " << seeded << " s" << std::endl;

  // Baselines on the same file: its bytes copied, and SQLite copying it page by page
  // with its key; each copy is removed before the next figure.
  const auto copyPath = scratch / "copy.db";
  const auto copied = secondsOf([&] { fs::copy_file(store, copyPath); });
  fs::remove(copyPath);
  double vacuumed = -1;
  try {
    vacuumed = secondsOf([&] {
      quorvan::testing::openStore(store, key)->writeWithoutTransaction(
          [&](quorvan::sql::Connection& c) { c.execute("VACUUM INTO ?", {copyPath.string()}); });
    });
  } catch (const std::exception& e) {
    std::cerr << "VACUUM INTO baseline not measured: " << e.what() << "\n";
  }
  fs::remove(copyPath);

  // Every build measured migrates the store from the same bytes, kept here.
  const auto pristine = scratch / "pristine.db";
  if (compare) fs::copy_file(store, pristine);
  for (const auto& [name, binary] : builds(compare)) {
    if (name != "this build") {
      for (const char* side : {"", "-wal", "-shm", "-journal"}) fs::remove(store + side);
      fs::remove_all(scratch / "backups");
      fs::copy_file(pristine, store);
    }
    std::cout << "\n== " << name << " (" << binary << ")" << std::endl;
    if (!applyOnce(scratch, store, binary, seed, longTexts, bytes, copied, vacuumed)) return false;
  }
  return true;
}


}  // namespace

int main(int argc, char** argv) {
  // Every migrator this bench runs says where its time went (on its standard error).
  ::setenv("QUORVAN_MIGRATION_PHASES", "1", 1);
  bool statements = false;
  quorvan::testing::EraSeed seed;
  seed.moments = 2'000'000;
  seed.momentsPerChapter = 20;
  seed.meetings = 400;
  seed.linesPerMeeting = 400;
  // The store of long texts: a small store whose moments hold a few 1 MB lines.
  quorvan::testing::EraSeed longSeed;
  longSeed.moments = 20'000;
  longSeed.momentsPerChapter = 20;
  longSeed.meetings = 20;
  longSeed.linesPerMeeting = 100;
  int longTexts = 4;
  std::size_t longBytes = 1'000'000;
  bool large = true;
  std::optional<std::string> compare;
  fs::path parent = fs::temp_directory_path();
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    const bool valued = i + 1 < argc;
    if (a == "--moments" && valued) seed.moments = std::stoll(argv[++i]);
    else if (a == "--long-texts" && valued) longTexts = std::stoi(argv[++i]);
    else if (a == "--long-mb" && valued) longBytes = static_cast<std::size_t>(std::stoll(argv[++i])) * 1'000'000;
    else if (a == "--long-only") large = false;
    else if (a == "--in" && valued) parent = argv[++i];
    else if (a == "--compare" && valued) compare = argv[++i];
    else if (a == "--statements") statements = true;
    else {
      std::cerr << "usage: quorvan_bench_migration [--moments N] [--long-texts K] [--long-mb M] [--long-only] [--in DIR] [--compare BINARY] [--statements]\n";
      return 2;
    }
  }
  // Timing every statement costs the apply a few percent: asked for, not by default.
  if (statements) ::setenv("QUORVAN_MIGRATION_STATEMENTS", "1", 1);
  // The store, the migrator's backup, its working copy and compacted file stand at once at
  // most (and the store's bytes kept for a compared build).
  const std::uintmax_t needed = ((large ? static_cast<std::uintmax_t>(seed.moments) * 600 : 0) + longBytes * longTexts * 2) *
                                    (compare ? 5 : 4) +
                                (1ULL << 30);
  if (freeBytes(parent) < needed) {
    std::cerr << "not enough room in " << parent << ": " << needed / (1 << 20) << " MB needed\n";
    return 1;
  }
  try {
    if (large) {
      Scratch scratch(parent);
      if (!measure(scratch.path, seed, 0, 0, compare)) return 1;
    }
    if (longTexts > 0) {
      Scratch scratch(parent);
      if (!measure(scratch.path, longSeed, longTexts, longBytes, compare)) return 1;
    }
  } catch (const std::exception& e) {
    std::cerr << "bench failed: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
