// The store scripts/bench-backlog hands the daemon: an oldest-era store (screen text,
// chapters, meetings and memories, the migration bench's shape) of N moments, written
// without a key (as a development install keeps its store) and then migrated by the
// built quorvan-migrator, as a user's update would (its backup beside the data folder,
// in bench-backlog-backups). Prints the word only the oldest
// moment's screen text holds, for the bench to search for.
//
//   quorvan_bench_backlog_seed --db PATH [--moments N] [--migrator PATH]
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "MigrationsTests/EraStores.h"

namespace {

int runMigrator(const std::string& migrator, const std::string& db) {
  const pid_t pid = fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    // The report goes to standard error: standard output carries only the word.
    dup2(2, 1);
    const std::string backups = (std::filesystem::path(db).parent_path().parent_path() / "bench-backlog-backups").string();
    execl(migrator.c_str(), migrator.c_str(), "--db", db.c_str(), "--apply", "--backup-dir", backups.c_str(),
          static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace

int main(int argc, char** argv) {
  std::string db, migrator = QUORVAN_MIGRATOR_BINARY;
  quorvan::testing::EraSeed seed;
  seed.moments = 100'000;
  seed.momentsPerChapter = 20;
  seed.meetings = 40;
  seed.linesPerMeeting = 100;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    const bool valued = i + 1 < argc;
    if (a == "--db" && valued) db = argv[++i];
    else if (a == "--moments" && valued) seed.moments = std::stoll(argv[++i]);
    else if (a == "--migrator" && valued) migrator = argv[++i];
    else {
      std::cerr << "usage: quorvan_bench_backlog_seed --db PATH [--moments N] [--migrator PATH]\n";
      return 64;
    }
  }
  if (db.empty() || seed.moments < 1) {
    std::cerr << "quorvan_bench_backlog_seed: --db is needed, and at least one moment\n";
    return 64;
  }
  try {
    std::filesystem::create_directories(std::filesystem::path(db).parent_path());
    const auto start = std::chrono::steady_clock::now();
    quorvan::testing::makeOldestEraStore(db, std::nullopt, seed);
    const auto seeded = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::cerr << "seeded " << seed.moments << " moments in " << seeded << " s\n";
  } catch (const std::exception& e) {
    std::cerr << "quorvan_bench_backlog_seed: seeding failed: " << e.what() << "\n";
    return 1;
  }
  const int migrated = runMigrator(migrator, db);
  if (migrated != 0) {
    std::cerr << "quorvan_bench_backlog_seed: the migrator exited " << migrated << "\n";
    return 1;
  }
  std::cout << quorvan::testing::EraFacts::screenWord << "\n";
  return 0;
}
