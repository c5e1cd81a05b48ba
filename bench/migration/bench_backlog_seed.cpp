// The store scripts/bench-backlog hands the daemon: an oldest-era store (screen text,
// chapters, meetings and memories, the migration bench's shape) of N moments, written
// keyed as the built daemon will read it (a production build's with the login keyring's
// store key, added to the keyring when it holds none; a development build's without a
// key) and then migrated by the built quorvan-migrator, as a user's update would (its
// backup beside the data folder, in bench-backlog-backups). Prints the word only the oldest
// moment's screen text holds, for the bench to search for. With --owed, prints how many
// moments the store at PATH still owes their slices instead (read beside the running
// daemon, with its key). With --compacted-bytes, prints the bytes of a compacted copy
// of that store (VACUUM INTO a scratch file beside it, removed again): what the data
// folder would hold with no free page in it. With --older-words, the migrated store's
// words are marked as the previous release's words version left them (its rows indexed
// by the reading before this one), so the daemon owes the re-index of every moment at
// its first open, as an updating user's does. With --reword-left, prints the moments
// the re-index has not looked at yet (0 once none is owed).
//
//   quorvan_bench_backlog_seed --db PATH [--moments N] [--migrator PATH] [--older-words]
//   quorvan_bench_backlog_seed --db PATH --owed
//   quorvan_bench_backlog_seed --db PATH --reword-left
//   quorvan_bench_backlog_seed --db PATH --compacted-bytes
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "MigrationsTests/EraStores.h"
#include "MigrationsTests/OldStores.h"
#include "Platforms/Linux/KeyringLinux/SecretServiceKeyring.h"
#include "QuorvanEngine/Profile/Profile.h"
#include "QuorvanEngineStore/EncryptedQueue.h"
#include "QuorvanEngineStore/RecallIndex.h"
#include "QuorvanKeyring/StoreKeyItem.h"
#include "QuorvanSQL/DatabaseQueue.h"

namespace {

// The passphrase of the store key the daemon will read (added to the keyring first when
// `add` and it holds none); none in a development build.
std::optional<std::string> daemonPassphrase(const std::string& db, bool add) {
  using quorvan::keyring::StoreKeyItem;
  if (!quorvan::engine::Profile::current().encryptionArmed()) return std::nullopt;
  quorvan::keyring::linux_live::SecretServiceKeyring keychain(
      StoreKeyItem::service, StoreKeyItem::account,
      (std::filesystem::path(db).parent_path().parent_path() / "bench-backlog-keyring.lock").string());
  auto raw = keychain.read();
  if (!raw && !add) return std::nullopt;
  if (!raw) {
    std::random_device random;
    raw = std::string(16, '\0');
    for (auto& b : *raw) b = static_cast<char>(random());
    keychain.add(*raw);
  }
  return StoreKeyItem::passphrase(*raw);
}

int runMigrator(const std::string& migrator, const std::string& db, bool keyed) {
  const pid_t pid = fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    // The report goes to standard error: standard output carries only the word.
    dup2(2, 1);
    const std::string backups = (std::filesystem::path(db).parent_path().parent_path() / "bench-backlog-backups").string();
    if (keyed) {
      execl(migrator.c_str(), migrator.c_str(), "--db", db.c_str(), "--apply", "--backup-dir", backups.c_str(),
            "--key-from-keyring", static_cast<char*>(nullptr));
    } else {
      execl(migrator.c_str(), migrator.c_str(), "--db", db.c_str(), "--apply", "--backup-dir", backups.c_str(),
            static_cast<char*>(nullptr));
    }
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace

int main(int argc, char** argv) {
  std::string db, migrator = QUORVAN_MIGRATOR_BINARY;
  bool owed = false, compacted = false, olderWords = false, rewordLeft = false;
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
    else if (a == "--owed") owed = true;
    else if (a == "--compacted-bytes") compacted = true;
    else if (a == "--older-words") olderWords = true;
    else if (a == "--reword-left") rewordLeft = true;
    else {
      std::cerr << "usage: quorvan_bench_backlog_seed --db PATH [--moments N] [--migrator PATH] [--older-words]\n";
      return 64;
    }
  }
  if (db.empty() || seed.moments < 1) {
    std::cerr << "quorvan_bench_backlog_seed: --db is needed, and at least one moment\n";
    return 64;
  }
  if (owed) {
    try {
      std::cout << quorvan::testing::countRows(db, daemonPassphrase(db, false), "moment_cut_owed") << "\n";
      return 0;
    } catch (const std::exception& e) {
      std::cerr << "quorvan_bench_backlog_seed: " << e.what() << "\n";
      return 1;
    }
  }
  if (rewordLeft) {
    using quorvan::store::RecallIndex;
    try {
      const auto key = daemonPassphrase(db, false);
      auto store = key ? quorvan::store::EncryptedQueue::openReadOnly(db, key)
                       : quorvan::store::EncryptedQueue::openReadOnlyPlaintextOnDisk(db);
      std::cout << store->read([](quorvan::sql::Connection& c) -> std::int64_t {
        const auto place = RecallIndex::rewordOwed(c);
        if (!place) return 0;
        return c.scalar<std::int64_t>("SELECT count(*) FROM moment WHERE id > ?", {place->afterMoment}).value_or(0);
      }) << "\n";
      return 0;
    } catch (const std::exception& e) {
      std::cerr << "quorvan_bench_backlog_seed: " << e.what() << "\n";
      return 1;
    }
  }
  if (compacted) {
    const auto copy = std::filesystem::path(db).parent_path().parent_path() / "bench-backlog-compacted.db";
    try {
      std::filesystem::remove(copy);
      const auto key = daemonPassphrase(db, false);
      auto store = key ? quorvan::store::EncryptedQueue::openReadOnly(db, key)
                       : quorvan::store::EncryptedQueue::openReadOnlyPlaintextOnDisk(db);
      store->readWithoutTransaction([&](quorvan::sql::Connection& c) { c.execute("VACUUM INTO ?", {copy.string()}); });
      std::cout << std::filesystem::file_size(copy) << "\n";
      std::filesystem::remove(copy);
      return 0;
    } catch (const std::exception& e) {
      std::error_code ignored;
      std::filesystem::remove(copy, ignored);
      std::cerr << "quorvan_bench_backlog_seed: " << e.what() << "\n";
      return 1;
    }
  }
  std::optional<std::string> passphrase;
  try {
    std::filesystem::create_directories(std::filesystem::path(db).parent_path());
    passphrase = daemonPassphrase(db, true);
    const auto start = std::chrono::steady_clock::now();
    quorvan::testing::makeOldestEraStore(db, passphrase, seed);
    const auto seeded = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::cerr << "seeded " << seed.moments << " moments in " << seeded << " s\n";
  } catch (const std::exception& e) {
    std::cerr << "quorvan_bench_backlog_seed: seeding failed: " << e.what() << "\n";
    return 1;
  }
  const int migrated = runMigrator(migrator, db, passphrase.has_value());
  if (migrated != 0) {
    std::cerr << "quorvan_bench_backlog_seed: the migrator exited " << migrated << "\n";
    return 1;
  }
  if (olderWords) {
    using quorvan::store::RecallIndex;
    try {
      auto store = passphrase ? quorvan::store::EncryptedQueue::open(db, passphrase)
                              : quorvan::store::EncryptedQueue::openPlaintextOnDisk(db);
      store->write([](quorvan::sql::Connection& c) {
        // A store the migrator left without the daemon's settings yet is read as the
        // oldest words at the daemon's first open already.
        if (c.scalar<std::int64_t>("SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name = 'setting'")
                .value_or(0) == 0)
          return;
        c.execute("INSERT INTO setting (key, value) VALUES (?, '4') ON CONFLICT(key) DO UPDATE SET value = excluded.value",
                  {std::string(RecallIndex::wordsVersionSetting)});
        c.execute("DELETE FROM setting WHERE key = ?", {std::string(RecallIndex::rewordSetting)});
      });
    } catch (const std::exception& e) {
      std::cerr << "quorvan_bench_backlog_seed: the words could not be marked older: " << e.what() << "\n";
      return 1;
    }
  }
  std::cout << quorvan::testing::EraFacts::screenWord << "\n";
  return 0;
}
