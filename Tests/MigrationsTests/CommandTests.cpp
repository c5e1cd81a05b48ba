// quorvan-migrator as a user runs it: real processes on real store files. Every refusal
// leaves the store's bytes exactly as they were and no latch behind.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <nlohmann/json.hpp>

#include "LineBackfillKit/Corpus.h"
#include "QuorvanEngineStore/SchemaLadder.h"
#include "Migrations/Ledger.h"
#include "Migrations/Roster.h"
#include "Migrator/MigratorCommand.h"
#include "MigrationsTests/OldStores.h"
#include "QuorvanFoundations/FileLock.h"
#include "QuorvanEngineStore/MigrationLatch.h"
#include "QuorvanSQL/DatabaseQueue.h"
#include "Fixtures/TempDir.h"

extern char** environ;

namespace quorvan::migrations {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// Runs the built program with `input` on its standard input (none: /dev/null).
testing::ProgramRun migrator(const TempDir& dir, const std::vector<std::string>& args,
                             const std::optional<std::string>& input) {
  return testing::runMigrator(dir.path(), args, input);
}

TEST(MigratorCommand, EveryRefusalLeavesTheStoreUntouched) {
  struct Case {
    std::string name;
    std::function<void(const std::string& store, const std::string& dir)> arrange;
    std::vector<std::string> extra;
    std::optional<std::string> key;
    int status;
    std::string says;
  };
  std::unique_ptr<engine::FileLock> daemonLock;
  const std::vector<Case> cases{
      {"daemon running (it holds its instance lock)",
       [&](const std::string&, const std::string& dir) {
         daemonLock = std::make_unique<engine::FileLock>(dir + "/daemon.lock");
         ASSERT_TRUE(daemonLock->acquire());
       },
       {"--apply", "--backup-dir", "B"}, "right key", 1, "a Quorvan daemon is RUNNING"},
      {"wrong key", [](const std::string&, const std::string&) {}, {"--apply", "--backup-dir", "B"}, "wrong key", 1,
       "REFUSING: the key given does not open "},
      {"wrong key, plan", [](const std::string&, const std::string&) {}, {}, "wrong key", 1,
       "\nNothing was changed."},
      {"damaged store",
       [](const std::string& store, const std::string&) {
         auto bytes = testing::readFile(store);
         for (std::size_t i = 4096; i < bytes.size(); ++i) bytes[i] = static_cast<char>(bytes[i] ^ 0x5a);
         testing::writeFile(store, bytes);
       },
       {"--apply", "--backup-dir", "B"}, "right key", 1, ""},
      {"unknown future version",
       [](const std::string& store, const std::string&) {
         testing::openStore(store, "right key")->write([](sql::Connection& c) {
           Ledger::install(c);
           Ledger::record(c, "V999_FromANewerMigrator", 3, std::string(64, 'c'), 1.0);
         });
       },
       {"--apply", "--backup-dir", "B"}, "right key", 1, "· V999_FromANewerMigrator"},
      {"apply without a backup folder", [](const std::string&, const std::string&) {}, {"--apply"}, "right key", 1,
       "REFUSING: --apply requires --backup-dir, and there is no default."},
      {"a backup folder without apply", [](const std::string&, const std::string&) {}, {"--backup-dir", "B"},
       "right key", 2, "--backup-dir was given without --apply. A plan writes nothing, so it has nothing to back up."},
      {"a key on the command line", [](const std::string&, const std::string&) {}, {"--key", "right key"}, std::nullopt,
       2, "never travels on the command line"},
      {"an empty key", [](const std::string&, const std::string&) {}, {}, "\n", 1, "fd 0 held nothing"},
      {"no store", [](const std::string& store, const std::string&) { fs::remove(store); }, {}, "right key", 1,
       "REFUSING: no store file at "},
      {"an empty file", [](const std::string& store, const std::string&) { testing::writeFile(store, ""); },
       {"--apply", "--backup-dir", "B"}, "right key", 1, "holds no tables at all"},
      {"an empty file, plan", [](const std::string& store, const std::string&) { testing::writeFile(store, ""); }, {},
       std::nullopt, 1, "it is not a Quorvan store yet"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const auto store = (dir / "data.db").string();
    testing::makeCurrentStore(store, "right key");
    c.arrange(store, dir.path().string());
    const auto before = testing::fileDigest(store);
    std::vector<std::string> args{"--db", store, "--key-from-stdin"};
    if (!c.key) args.pop_back();
    for (auto a : c.extra) args.push_back(a == "B" ? (dir / "backups").string() : a);
    const testing::ProgramRun r = migrator(dir, args, c.key);
    EXPECT_EQ(r.status, c.status) << r.err;
    if (!c.says.empty()) {
      EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    }
    EXPECT_EQ(testing::fileDigest(store), before);
    EXPECT_FALSE(fs::exists(store::MigrationLatch::besideStore(store).path()));
    EXPECT_EQ(r.err.find("right key"), std::string::npos) << "the key is never echoed";
    EXPECT_EQ(r.err.find("ERROR CORE"), std::string::npos) << "the engine's own log reaches the user: " << r.err;
    daemonLock.reset();
  }
}

TEST(MigratorCommand, PlanThenApplyOnAKeyedStoreKeepsEveryRow) {
  TempDir dir;
  const auto store = (dir / "data.db").string();
  testing::makeCurrentStore(store, "right key");
  const auto moments = testing::countRows(store, "right key", "moment");

  const testing::ProgramRun plan = migrator(dir, {"--db", store, "--key-from-stdin"}, "right key");
  ASSERT_EQ(plan.status, 0) << plan.err;
  EXPECT_NE(plan.out.find("── MIGRATION PLAN"), std::string::npos);
  EXPECT_NE(plan.out.find("NOT INSTALLED — this store has never been migrated"), std::string::npos);
  EXPECT_NE(plan.out.find("no banked transcript rows in this store"), std::string::npos);

  const testing::ProgramRun json = migrator(dir, {"--db", store, "--key-from-stdin", "--json"}, "right key");
  ASSERT_EQ(json.status, 0) << json.err;
  auto j = nlohmann::json::parse(json.out);
  EXPECT_EQ(j["ledger_installed"], false);
  EXPECT_EQ(j["user_version"], ::quorvan::store::SchemaLadder::userVersion);

  const auto backups = (dir / "backups").string();
  const testing::ProgramRun apply = migrator(dir, {"--db", store, "--key-from-stdin", "--apply", "--backup-dir", backups}, "right key\n");
  ASSERT_EQ(apply.status, 0) << apply.err;
  EXPECT_NE(apply.out.find("BACKUP  verified · "), std::string::npos);
  EXPECT_NE(apply.out.find("LATCH   lowered · "), std::string::npos);
  EXPECT_EQ(testing::countRows(store, "right key", "moment"), moments);
  EXPECT_EQ(testing::countRows(store, "right key", "migration"), static_cast<std::int64_t>(Roster::all().size()));

  // The backup is keyed like the store and holds every row.
  std::vector<fs::path> files(fs::directory_iterator(backups), fs::directory_iterator{});
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(testing::countRows(files[0].string(), "right key", "moment"), moments);
  EXPECT_THROW(testing::countRows(files[0].string(), std::nullopt, "moment"), std::exception);

  const testing::ProgramRun again = migrator(dir, {"--db", store, "--key-from-stdin"}, "right key");
  EXPECT_NE(again.out.find("Nothing to do — this store is up to date."), std::string::npos) << again.out;
}

TEST(MigratorCommand, ApplyThenTheStandingFloorOnAKeyedStore) {
  TempDir dir;
  const auto store = (dir / "data.db").string();
  testing::makeCurrentStore(store, "right key");
  const auto backups = (dir / "backups").string();
  const testing::ProgramRun r =
      migrator(dir, {"--db", store, "--key-from-stdin", "--apply", "--backup-dir", backups, "--floor"}, "right key");
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("FLOOR GREEN · "), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("FLOOR OK  migrations table · consistent"), std::string::npos) << r.out;

  // Alone, on a store whose ledger lacks a step, the floor is red and says which.
  testing::openStore(store, "right key")->write([](sql::Connection& c) {
    c.execute("DELETE FROM migration WHERE id = 'V014_RuleKindRename'");
  });
  const testing::ProgramRun red = migrator(dir, {"--db", store, "--key-from-stdin", "--floor"}, "right key");
  EXPECT_EQ(red.status, 1) << red.out;
  EXPECT_NE(red.out.find("step(s) not recorded: V014_RuleKindRename"), std::string::npos) << red.out;
  EXPECT_EQ(red.out.find("── MIGRATION PLAN"), std::string::npos) << "the floor alone prints no plan";
}

TEST(MigratorCommand, ChecksumsAgainstTheStepSources) {
  TempDir dir;
  const auto steps = Roster::all().size();
  auto count = [](const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
  };
  const testing::ProgramRun matched = migrator(dir, {"checksums", "--files", QUORVAN_STEPS_SOURCE_DIR}, std::nullopt);
  EXPECT_EQ(matched.status, 0) << matched.err;
  EXPECT_EQ(count(matched.out, "CHECKSUM MATCH "), steps) << matched.out;
  EXPECT_EQ(count(matched.out, "         from file "), steps);

  const testing::ProgramRun bare = migrator(dir, {"checksums", "--json"}, std::nullopt);
  ASSERT_EQ(bare.status, 0);
  const auto j = nlohmann::json::parse(bare.out);
  ASSERT_EQ(j.size(), steps);
  EXPECT_EQ(j[0]["id"], Roster::all()[0].id);
  EXPECT_FALSE(j[0].contains("file"));

  // A copy of the sources with one step edited and another missing.
  const auto copy = dir / "steps";
  fs::copy(QUORVAN_STEPS_SOURCE_DIR, copy);
  const auto firstID = Roster::all()[0].id, lastID = Roster::all().back().id;
  testing::writeFile((copy / (firstID + ".cpp")).string(), testing::readFile((copy / (firstID + ".cpp")).string()) + "\n");
  const testing::ProgramRun edited = migrator(dir, {"checksums", "--files", copy.string()}, std::nullopt);
  EXPECT_EQ(edited.status, 1);
  EXPECT_NE(edited.out.find("CHECKSUM MISMATCH " + firstID), std::string::npos) << edited.out;
  EXPECT_NE(edited.err.find("\nREFUSING: 1 step(s) do not match their own source.\n"), std::string::npos) << edited.err;
  fs::remove(copy / (lastID + ".cpp"));
  const testing::ProgramRun missing = migrator(dir, {"checksums", "--files", copy.string()}, std::nullopt);
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.out, "") << "no report line before the refusal";
  EXPECT_NE(missing.err.find("REFUSING: step `" + lastID + "` is compiled into this binary but there is no\n"),
            std::string::npos)
      << missing.err;
}

TEST(MigratorCommand, BadArgumentsExitTwoBeforeAnythingIsOpened) {
  TempDir dir;
  struct Case {
    std::vector<std::string> args;
    std::string err;  // the whole of standard error; empty: checked apart
  };
  const std::vector<Case> cases{
      {{}, quorvan::migrator::MigratorCommand::noStoreRefusal()},
      {{"--apply", "--backup-dir", "d"}, quorvan::migrator::MigratorCommand::noStoreRefusal()},
      {{"--db"}, "--db needs a value\n"},
      {{"--db", "--apply"}, "--db needs a value\n"},
      {{"--frobnicate"}, "unknown argument: --frobnicate\n"},
      {{"status"}, "unknown subcommand: status\n"},
      {{"--db", "s", "checksums"}, "unknown argument: checksums\n"},
      {{"--db", "s", "--help"}, quorvan::migrator::MigratorCommand::usage()},
      {{"--frobnicate", "--help"}, "unknown argument: --frobnicate\n"},
      {{"checksums", "--key-from-stdin"}, "checksums reads no store, so --key-from-stdin has nothing to open\n"},
      {{"--db", "s", "--passphrase=hunter2"}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    const testing::ProgramRun r = migrator(dir, c.args, std::nullopt);
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_EQ(r.out, "");
    if (!c.err.empty()) {
      EXPECT_EQ(r.err, c.err);
    }
    EXPECT_EQ(r.err.find("hunter2"), std::string::npos) << "a key typed on the command line is never echoed";
  }
  EXPECT_FALSE(fs::exists(dir / "s"));
}

}  // namespace
}  // namespace quorvan::migrations

namespace quorvan::migrations {
namespace {

// SIGKILL at many points of an apply run (during the plan, the backup, the step, the
// commit): the store is always either the old one or the migrated one, a file bearing a
// backup's name is always a whole backup, and a second run finishes the job.
TEST(MigratorCommand, AKilledRunLeavesTheOldOrTheNewStoreAndASecondRunFinishes) {
  // The store is made once; each run starts from a copy of it.
  TempDir seeded;
  const auto original = (seeded / "data.db").string();
  testing::makeCurrentStore(original, std::nullopt);
  // A drifted memory index, so the step has work to do.
  testing::openStore(original, std::nullopt)->write([](sql::Connection& c) {
    for (int i = 0; i < 300; ++i)
      c.execute("INSERT INTO note (text, why, writer, created_at) VALUES (?, 'test', 'test', 1786000000)",
                {"memory number " + std::to_string(i) + " about the migrator"});
    c.execute("UPDATE note_fts_data SET block = X'0C05' WHERE id = 1");
  });
  for (int delayMs : {0, 5, 15, 30, 60, 100, 160, 250}) {
    SCOPED_TRACE("killed after " + std::to_string(delayMs) + "ms");
    TempDir dir;
    const auto store = (dir / "data.db").string();
    const auto backups = (dir / "backups").string();
    for (const char* side : {"", "-wal", "-shm"})
      if (fs::exists(original + side)) fs::copy_file(original + side, store + side);
    const auto moments = testing::countRows(store, std::nullopt, "moment");

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    std::string binary = QUORVAN_MIGRATOR_BINARY;
    std::vector<std::string> owned{binary, "--db", store, "--apply", "--backup-dir", backups};
    std::vector<char*> argv;
    for (auto& a : owned) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    ASSERT_EQ(posix_spawn(&pid, binary.c_str(), &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    ::usleep(static_cast<useconds_t>(delayMs) * 1000);
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);

    const auto ledgerRows = [&] {
      return backfill::Corpus::open(store, std::nullopt)->read([](sql::Connection& c) {
        return Ledger::isInstalled(c) ? static_cast<std::int64_t>(Ledger::entries(c).size()) : 0;
      });
    };
    const auto rows = ledgerRows();
    EXPECT_TRUE(rows == 0 || rows == static_cast<std::int64_t>(Roster::all().size())) << rows;
    EXPECT_EQ(testing::countRows(store, std::nullopt, "moment"), moments);
    std::error_code ec;
    bool fullBackup = false;
    for (fs::directory_iterator it(backups, ec), end; !ec && it != end; it.increment(ec)) {
      const auto name = it->path().filename().string();
      if (name.find(".partial") != std::string::npos) continue;
      fullBackup = true;
      EXPECT_EQ(testing::countRows(it->path().string(), std::nullopt, "moment"), moments) << name;
    }

    // The stale latch of the killed run does not hold the second one back.
    if (fullBackup) testing::waitForTheNextSecond();  // backups are named by the second; never overwrite one
    const testing::ProgramRun second = migrator(dir, {"--db", store, "--apply", "--backup-dir", backups}, std::nullopt);
    ASSERT_EQ(second.status, 0) << second.err;
    EXPECT_EQ(ledgerRows(), static_cast<std::int64_t>(Roster::all().size()));
    EXPECT_EQ(testing::countRows(store, std::nullopt, "note"), 300);
  }
}

}  // namespace
}  // namespace quorvan::migrations
