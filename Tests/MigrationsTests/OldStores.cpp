#include "MigrationsTests/OldStores.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <thread>

#include "QuorvanEngineStore/EncryptedDataStore.h"
#include "QuorvanEngineStore/EncryptedQueue.h"
#include "QuorvanFoundations/Sha256.h"
#include "Fixtures/TempDir.h"
#include "QuorvanSQL/DatabaseQueue.h"

extern char** environ;

namespace quorvan::testing {

std::shared_ptr<sql::DatabaseQueue> openStore(const std::string& path, const std::optional<std::string>& passphrase) {
  return passphrase ? store::EncryptedQueue::open(path, passphrase) : store::EncryptedQueue::openPlaintextOnDisk(path);
}

void makeCurrentStore(const std::string& path, const std::optional<std::string>& passphrase) {
  const std::string frames = (std::filesystem::path(path).parent_path() / "frames").string();
  {
    auto s = passphrase ? std::make_unique<store::EncryptedDataStore>(path, frames, passphrase)
                        : std::make_unique<store::EncryptedDataStore>(store::EncryptedDataStore::PlaintextOnDisk{}, path,
                                                                      frames);
  }
  auto db = openStore(path, passphrase);
  db->write([](sql::Connection& c) {
    c.execute(
        "INSERT INTO chapter (id, kind, start, end, sealed, title, title_state, dwell) "
        "VALUES ('ch-1', 'work', 1786000060, 1786000360, 1, 'Builds', 'set', 180)");
    for (int i = 1; i <= 6; ++i) {
      c.execute(
          "INSERT INTO moment (id, at, window, sub, app, kind, title, title_source, route, dwell_attended, focus_state) "
          "VALUES (?, ?, ?, NULL, 'Terminal', 'window', ?, 'window', 'screen', 30, 'focused')",
          {i, 1786000000.0 + i * 60, std::string(R"({"app":"Terminal","title":"build )") + std::to_string(i) + "\"}",
           "build " + std::to_string(i)});
    }
  });
}

std::string fileDigest(const std::string& path) {
  try {
    return engine::Sha256::fileHex(path);
  } catch (const std::exception&) {
    return "";
  }
}

std::int64_t countRows(const std::string& path, const std::optional<std::string>& passphrase, const std::string& table) {
  auto db = passphrase ? store::EncryptedQueue::openReadOnly(path, passphrase)
                       : store::EncryptedQueue::openReadOnlyPlaintextOnDisk(path);
  return db->read([&](sql::Connection& c) { return c.scalar<std::int64_t>("SELECT COUNT(*) FROM " + table).value_or(-1); });
}

std::int64_t damageALeaf(const std::string& path, const std::optional<std::string>& passphrase,
                         const std::string& object, bool firstInTree) {
  std::int64_t page = 0, size = 0;
  const auto by = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  for (;;) {
    try {
      openStore(path, passphrase)->writeWithoutTransaction([&](sql::Connection& c) {
        c.execute("PRAGMA wal_checkpoint(TRUNCATE)");
        size = c.scalar<std::int64_t>("PRAGMA page_size").value_or(4096);
        page = c.scalar<std::int64_t>(std::string("SELECT pageno FROM dbstat WHERE name = ? AND pagetype = 'leaf' ") +
                                          (firstInTree ? "ORDER BY path LIMIT 1" : "ORDER BY pageno LIMIT 1 OFFSET 1"),
                                      {object})
                   .value_or(0);
      });
      break;
    } catch (const std::exception&) {
      if (std::chrono::steady_clock::now() > by) throw;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  }
  if (page == 0) return 0;
  std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
  f.seekp((page - 1) * size);
  const std::string garbage(200, '\x5a');
  f.write(garbage.data(), static_cast<std::streamsize>(garbage.size()));
  return page;
}

ProgramRun runMigrator(const std::filesystem::path& scratch, const std::vector<std::string>& args,
                       const std::optional<std::string>& input) {
  const auto in = (scratch / "stdin").string(), out = (scratch / "stdout").string(), err = (scratch / "stderr").string();
  writeFile(in, input.value_or(""));
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, input ? in.c_str() : "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  std::string binary = QUORVAN_MIGRATOR_BINARY;
  std::vector<std::string> owned{binary};
  owned.insert(owned.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : owned) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  ProgramRun r;
  const int spawned = posix_spawn(&pid, binary.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return r;
  int status = 0;
  waitpid(pid, &status, 0);
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  r.out = readFile(out);
  r.err = readFile(err);
  return r;
}

void waitForTheNextSecond() {
  const std::time_t started = std::time(nullptr);
  while (std::time(nullptr) <= started) std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

}  // namespace quorvan::testing
