// One old store per schema era the migration steps start from, made here at run time: the
// oldest era written out table by table, and each later era what the steps before it
// left (with the ledger an earlier migrator wrote, or, for the eras the store's own
// version ladder reached, no ledger and that rung's user version). The built
// quorvan-migrator plans each one, applies every owed step behind a backup, and this
// build's store then opens it and serves every row that was seeded.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <map>
#include <thread>
#include <nlohmann/json.hpp>

#include "Fixtures/TempDir.h"
#include "LineBackfillKit/Backfill.h"
#include "LineBackfillKit/Corpus.h"
#include "Migrations/Ledger.h"
#include "Migrations/Migrator.h"
#include "Migrations/Roster.h"
#include "MigrationsTests/EraStores.h"
#include "MigrationsTests/OldStores.h"
#include "QuorvanEngine/Recall/Candidate.h"
#include "QuorvanEngineStore/EncryptedDataStore.h"
#include "QuorvanSQL/DatabaseQueue.h"

extern char** environ;

namespace quorvan::migrations {
namespace {

namespace fs = std::filesystem;
using testing::EraFacts;
using testing::EraSeed;
using testing::TempDir;

const std::string key = "era key";

// The era before roster step `owed` (Roster::all().size() for a store that owes nothing).
struct Era {
  std::size_t owed;
  bool ledger;  // an earlier migrator ran the steps before it (else the version ladder did)
  std::int64_t userVersion;
};

std::vector<Era> eras() {
  const auto& roster = Roster::all();
  std::vector<Era> out;
  // The ladder's rungs end with the last step that carries a legacy user version; a step
  // without one among them came later and has nothing to do on a ladder store.
  std::size_t rungs = 0;
  for (std::size_t k = 0; k < roster.size(); ++k)
    if (roster[k].legacyUserVersionHint) rungs = k + 1;
  std::int64_t version = 3;
  for (std::size_t k = 0; k <= roster.size(); ++k) {
    const bool ladder = k <= rungs;
    if (k > 0 && roster[k - 1].legacyUserVersionHint) version = *roster[k - 1].legacyUserVersionHint;
    out.push_back({k, !ladder, ladder ? version : 3});
  }
  return out;
}

std::string eraName(const Era& e) {
  const auto& roster = Roster::all();
  return e.owed < roster.size() ? "before " + roster[e.owed].id : "after " + roster.back().id;
}

// Brings a fresh oldest-era store to the era: the steps before it run in process, then
// the ledger is taken away again where the version ladder, not a migrator, did them.
void makeEraStore(const std::string& path, const fs::path& scratch, const Era& era, const EraSeed& seed,
                  const std::optional<std::string>& passphrase) {
  testing::makeOldestEraStore(path, passphrase, seed);
  if (era.owed == 0) return;
  const std::vector<AnyStep> before(Roster::all().begin(), Roster::all().begin() + static_cast<long>(era.owed));
  Migrator::apply(path, (scratch / "era-backups").string(), before, false, passphrase, [](const std::string&) {});
  fs::remove_all(scratch / "era-backups");
  const auto next = era.owed < Roster::all().size() ? Roster::all()[era.owed].id : "";
  testing::openStore(path, passphrase)->write([&](sql::Connection& c) {
    if (!era.ledger) {
      c.execute("DROP TABLE migration");
      c.execute("PRAGMA user_version = " + std::to_string(era.userVersion));
    }
    // What those eras carried that the earlier steps, run today, do not leave behind:
    // clean text frozen by the old stripper, chrome still on, ...
    if (next == "V022_RecleanHeal")
      c.execute(
          "UPDATE moment_clean SET text = (SELECT t.text FROM moment_text t WHERE t.rowid = moment_clean.id) "
          "WHERE provenance <> 'verbatim'");
    // ... and a memory index whose averages record still counts forgotten memories.
    if (next == "V030_NoteIndexRebuild") c.execute("UPDATE note_fts_data SET block = X'0C05' WHERE id = 1");
  });
}

std::map<std::string, std::string> plannedDispositions(const std::string& planJSON) {
  std::map<std::string, std::string> out;
  const auto plan = nlohmann::json::parse(planJSON);
  for (const auto& s : plan.at("steps"))
    out[s.at("id").get<std::string>()] = s.at("disposition").get<std::string>();
  return out;
}

// Sum of the seeded members' dwell, which every sealed chapter must carry once migrated.
std::int64_t memberDwell(const EraSeed& seed, std::int64_t chapter) {
  std::int64_t sum = 0;
  for (auto id = (chapter - 1) * seed.momentsPerChapter + 1;
       id <= std::min(seed.moments, chapter * seed.momentsPerChapter); ++id)
    sum += 10 + id % 50;
  return sum;
}

// What this build's store serves from a migrated era store, compared with the seed.
void expectServesTheSeed(const std::string& path, const EraSeed& seed, const std::optional<std::string>& passphrase) {
  const auto frames = (fs::path(path).parent_path() / "frames").string();
  auto opened = passphrase ? std::make_unique<store::EncryptedDataStore>(path, frames, passphrase)
                           : std::make_unique<store::EncryptedDataStore>(store::EncryptedDataStore::PlaintextOnDisk{},
                                                                         path, frames);
  auto& s = *opened;

  const auto moments = s.moments();
  EXPECT_EQ(static_cast<std::int64_t>(moments.size()), seed.moments);
  for (const std::int64_t id : {std::int64_t{1}, seed.moments / 2, seed.moments}) {
    const auto m = s.moment(id);
    ASSERT_TRUE(m) << id;
    EXPECT_EQ(m->title, testing::seededTitle(id));
    EXPECT_EQ(s.text(id), testing::seededScreenText(id));
    EXPECT_TRUE(s.cleanText(id)) << "moment " << id << " has no frozen clean text";
  }

  const auto chapters = s.chapters();
  ASSERT_EQ(static_cast<std::int64_t>(chapters.size()), seed.chapters());
  for (const auto& ch : chapters) {
    const std::int64_t n = std::stoll(ch.id.substr(3));
    EXPECT_EQ(static_cast<std::int64_t>(ch.momentIDs.size()),
              std::min(seed.moments, n * seed.momentsPerChapter) - (n - 1) * seed.momentsPerChapter)
        << ch.id;
    if (ch.sealed) {
      EXPECT_EQ(ch.dwell, memberDwell(seed, n)) << ch.id;
    }
  }

  std::vector<std::string> kinds;
  std::int64_t wordNote = 0;
  for (const auto& n : s.notes().notes()) {
    kinds.push_back(n.kind);
    if (n.text.find(EraFacts::noteWord) != std::string::npos) wordNote = n.id;
  }
  EXPECT_EQ(kinds, (std::vector<std::string>{"note", "rule", "ticket", "ticket", "mod", "note", "note"}));
  const auto hits = s.recallMatches(engine::RecallTier::note, engine::Match::words(EraFacts::noteWord), 5);
  ASSERT_EQ(hits.size(), 1u) << "recall does not find the seeded memory word";
  EXPECT_EQ(hits[0].owner, wordNote);

  EXPECT_EQ(s.meetingCount(), seed.meetings);
  const auto lines = s.utterances(EraFacts::firstMeeting, std::nullopt, 10000);
  EXPECT_EQ(static_cast<std::int64_t>(lines.size()), seed.linesPerMeeting + seed.linesPerMeeting / 4);
  const auto spoken = s.utteranceSearch(engine::Match::words(EraFacts::lineWord), std::nullopt, std::nullopt,
                                        std::nullopt, 10);
  ASSERT_EQ(spoken.size(), 1u);
  EXPECT_EQ(spoken[0].meeting, EraFacts::firstMeeting);
  const auto title = s.meetingTitle(EraFacts::firstMeeting);
  ASSERT_TRUE(title);
  EXPECT_EQ(title->title, EraFacts::firstMeetingTitle);
  // Far-end lines with no speaker: every third line from the third, and the repeated ones among them.
  std::int64_t unnamed = 0;
  for (std::int64_t i = 0; i < seed.linesPerMeeting; ++i)
    if (i % 3 == 2) unnamed += i % 4 == 0 ? 2 : 1;
  for (const auto& brief : s.meetings(std::nullopt, std::nullopt)) EXPECT_EQ(brief.unnamedFarLines, unnamed) << brief.meeting;

  // The rest of what the steps carried, read on the store this build just opened.
  testing::openStore(path, passphrase)->read([&](sql::Connection& c) {
    EXPECT_EQ(c.scalar<std::int64_t>("SELECT COUNT(*) FROM utterance_meeting"), seed.utterances());
    EXPECT_EQ(c.scalar<std::string>("SELECT title FROM session_facts WHERE session = 'aaaa1111'"),
              EraFacts::sessionCardName);
    EXPECT_EQ(c.scalar<std::string>("SELECT json_extract(filters, '$.status') FROM note WHERE text LIKE 'Shipped:%'"),
              "shipped");
    EXPECT_EQ(c.scalar<std::string>("SELECT json_extract(filters, '$.mod') FROM note WHERE kind = 'mod'"), "standup");
    EXPECT_EQ(c.scalar<std::string>("SELECT mod FROM mod_run"), "standup");
    EXPECT_EQ(c.scalar<std::int64_t>("SELECT COUNT(*) FROM mined_title"), 1);
    EXPECT_EQ(c.scalar<std::int64_t>(
                  "SELECT COUNT(*) FROM sqlite_master WHERE name IN ('meeting_title', 'ax_snapshot', 'meeting_event', "
                  "'term_post', 'term_meta', 'app_run', 'moment_vec_fts')"),
              0);
    EXPECT_EQ(c.scalar<std::int64_t>("SELECT COUNT(*) FROM migration"), static_cast<std::int64_t>(Roster::all().size()));
  });
}

TEST(EraMigration, EveryEraIsCarriedThroughEveryStepAndServedByThisBuild) {
  const EraSeed seed;
  const auto& roster = Roster::all();
  for (const auto& era : eras()) {
    SCOPED_TRACE(eraName(era));
    TempDir dir;
    const auto path = (dir / "support/data.db").string();
    fs::create_directories(dir / "support");
    // Every store is encrypted as the product keeps it; the later eras are plain files
    // only because each keyed open derives the key again, which a debug build pays for.
    const auto passphrase = era.owed == 0 ? std::optional<std::string>(key) : std::nullopt;
    const auto keyArgs = [&](std::vector<std::string> args) {
      if (passphrase) args.push_back("--key-from-stdin");
      return args;
    };
    makeEraStore(path, dir.path(), era, seed, passphrase);
    const auto before = testing::fileDigest(path);

    const auto plan = testing::runMigrator(dir.path(), keyArgs({"--db", path, "--json"}), passphrase);
    ASSERT_EQ(plan.status, 0) << plan.err;
    EXPECT_EQ(testing::fileDigest(path), before) << "a plan wrote to the store";
    const auto planned = plannedDispositions(plan.out);
    ASSERT_EQ(planned.size(), roster.size()) << plan.out;
    if (!era.ledger) {
      EXPECT_EQ(nlohmann::json::parse(plan.out).at("user_version"), era.userVersion);
    }
    for (std::size_t i = 0; i < roster.size(); ++i) {
      const std::string expected = i >= era.owed ? "pending" : era.ledger ? "applied" : "adopt";
      EXPECT_EQ(planned.at(roster[i].id), expected) << roster[i].id;
    }

    const auto backups = dir / "backups";
    const auto apply = testing::runMigrator(
        dir.path(), keyArgs({"--db", path, "--apply", "--backup-dir", backups.string(), "--floor"}), passphrase);
    ASSERT_EQ(apply.status, 0) << apply.out << apply.err;
    EXPECT_FALSE(fs::exists(path + ".migration-in-progress"));
    if (era.owed == roster.size()) {
      // Nothing owed: nothing written, so nothing backed up.
      EXPECT_NE(apply.out.find("NOTHING PENDING"), std::string::npos) << apply.out;
      EXPECT_FALSE(fs::exists(backups));
    } else {
      EXPECT_NE(apply.out.find("BACKUP  verified · "), std::string::npos);
      EXPECT_NE(apply.out.find("LATCH   lowered · "), std::string::npos);
      std::size_t kept = 0;
      for (const auto& e : fs::directory_iterator(backups)) {
        ++kept;
        // The backup is the era store as it was, whole: the migrator reads it with the same key.
        EXPECT_EQ(testing::countRows(e.path().string(), passphrase, "moment"), seed.moments);
      }
      EXPECT_EQ(kept, 1u);
    }

    // A second plan finds nothing owed.
    const auto again = testing::runMigrator(dir.path(), keyArgs({"--db", path, "--json"}), passphrase);
    ASSERT_EQ(again.status, 0) << again.err;
    for (const auto& [id, disposition] : plannedDispositions(again.out)) EXPECT_EQ(disposition, "applied") << id;

    expectServesTheSeed(path, seed, passphrase);

    // The oldest store's screens repeat their lines window after window; the line-dedupe
    // backfill takes them out of the migrated clean text once, and this build still
    // serves every row.
    if (era.owed == 0) {
      const auto first = backfill::Backfill::run(backfill::Corpus::openForWrite(path, backfill::WriteIntent::migration,
                                                                                true, passphrase));
      EXPECT_EQ(first.rowsScanned, seed.moments);
      EXPECT_GT(first.linesDropped, 0);
      const auto second = backfill::Backfill::run(
          backfill::Corpus::openForWrite(path, backfill::WriteIntent::migration, true, passphrase));
      EXPECT_EQ(second.linesDropped, 0);
      expectServesTheSeed(path, seed, passphrase);
    }
  }
}

// Starts the migrator's apply on a plain store and kills it after `delay`; none: lets it finish.
int applyKilledAfter(const std::string& path, const std::string& backups, std::optional<std::chrono::microseconds> delay) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  std::string binary = QUORVAN_MIGRATOR_BINARY;
  std::vector<std::string> owned{binary, "--db", path, "--apply", "--backup-dir", backups};
  std::vector<char*> argv;
  for (auto& a : owned) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, binary.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return -1;
  if (delay) {
    std::this_thread::sleep_for(*delay);
    ::kill(pid, SIGKILL);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

bool holds(const std::string& path, const char* table) {
  return testing::openStore(path, std::nullopt)->read([&](sql::Connection& c) {
    return c.scalar<std::int64_t>("SELECT COUNT(*) FROM sqlite_master WHERE name = ?", {std::string(table)}).value_or(0) >
           0;
  });
}

// SIGKILL at points spread over a whole run of every step on the oldest era (the plan,
// the backup, each step's body and the commit): the store is the old one or the
// migrated one, never a mix; a file bearing a backup's name is a whole backup of the old
// store; and a second run finishes the job, after which this build serves every row.
TEST(EraMigration, AKilledRunOverEveryStepLeavesTheOldOrTheNewStoreAndASecondRunFinishes) {
  EraSeed seed;
  seed.moments = 1500;
  seed.meetings = 3;
  seed.linesPerMeeting = 40;
  const auto steps = static_cast<std::int64_t>(Roster::all().size());
  // The oldest-era store is seeded once; each run starts from a copy of it.
  TempDir seeded;
  const auto original = (seeded / "data.db").string();
  testing::makeOldestEraStore(original, std::nullopt, seed);
  const auto copySeeded = [&](const std::string& path) {
    for (const char* side : {"", "-wal", "-shm"})
      if (fs::exists(original + side)) fs::copy_file(original + side, path + side);
  };
  std::chrono::microseconds whole{};
  {
    TempDir dir;
    const auto path = (dir / "data.db").string();
    copySeeded(path);
    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(applyKilledAfter(path, (dir / "backups").string(), std::nullopt), 0);
    whole = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start);
  }
  int duringTheSteps = 0;
  for (int point = 1; point <= 6; ++point) {
    const auto delay = whole * point / 7;
    SCOPED_TRACE("killed after " + std::to_string(delay.count() / 1000) + " ms of a " +
                 std::to_string(whole.count() / 1000) + " ms run");
    TempDir dir;
    const auto path = (dir / "data.db").string();
    const auto backups = (dir / "backups").string();
    copySeeded(path);
    applyKilledAfter(path, backups, delay);

    const auto ledger = testing::openStore(path, std::nullopt)->read([](sql::Connection& c) {
      return Ledger::isInstalled(c) ? static_cast<std::int64_t>(Ledger::entries(c).size()) : 0;
    });
    ASSERT_TRUE(ledger == 0 || ledger == steps) << ledger;
    EXPECT_EQ(holds(path, "meeting_title"), ledger == 0) << "the old and the new store mixed";
    EXPECT_EQ(testing::countRows(path, std::nullopt, "moment"), seed.moments);
    EXPECT_EQ(testing::countRows(path, std::nullopt, "note"), EraFacts::notes);
    bool backedUp = false;
    std::error_code ec;
    for (fs::directory_iterator it(backups, ec), end; !ec && it != end; it.increment(ec)) {
      const auto name = it->path().filename().string();
      if (name.find(".partial") != std::string::npos) continue;
      backedUp = true;
      EXPECT_EQ(testing::countRows(it->path().string(), std::nullopt, "moment"), seed.moments) << name;
      EXPECT_TRUE(holds(it->path().string(), "meeting_title")) << name << " is not the store as it was";
    }
    if (backedUp && ledger == 0) ++duringTheSteps;
    // Backups are named by the second: the second run starts in a later one.
    if (backedUp) testing::waitForTheNextSecond();
    ASSERT_EQ(applyKilledAfter(path, backups, std::nullopt), 0);
    expectServesTheSeed(path, seed, std::nullopt);
    // The working copies a killed run left beside the store are gone.
    for (const char* copy : {Migrator::workingSuffix, Migrator::compactingSuffix})
      for (const char* side : {"", "-wal", "-shm", "-journal"})
        EXPECT_FALSE(fs::exists(path + copy + side)) << copy << side;
  }
  // Some points fell after the backup and before the commit, inside the steps' transaction.
  EXPECT_GE(duringTheSteps, 1);
}

}  // namespace
}  // namespace quorvan::migrations
