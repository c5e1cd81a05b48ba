// The whole way a user's old store comes forward: a store of the oldest schema era, made
// by the era fixture where the daemon keeps its store, migrated in place by the built
// quorvan-migrator (a real process, behind a verified backup, with the daemon check on),
// then the built daemon started over it and every row read back through its gateway with
// the client kit: the counts and a sample of the contents the old store held, and the
// oldest moment found by its screen text once the daemon has cut it into slices. It runs
// twice: with the display the daemon boots granted, without it gated.
//
// In a production build the store is keyed with the login keyring's store key, which the
// migrator (--key-from-keyring) and the daemon both read; that needs the test desktop's
// keyring (scripts/test-desktop), and the test skips without it.
#include <gtest/gtest.h>

#include <libsecret/secret.h>
#include <signal.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <algorithm>
#include <map>
#include <random>
#include <thread>
#include <utility>

#include "DaemonLinuxTests/InstalledDaemon.h"
#include "Fixtures/TempDir.h"
#include "Migrations/Roster.h"
#include "MigrationsTests/EraStores.h"
#include "MigrationsTests/OldStores.h"
#include "MigrationsTests/StoreKeySchema.h"
#include "Platforms/Linux/KeyringLinux/SecretServiceKeyring.h"
#include "QuorvanEngine/Profile/Profile.h"
#include "QuorvanEngineStore/MigrationLatch.h"
#include "QuorvanKeyring/StoreKeyItem.h"
#include "QuorvanKit/MarkerFiles.h"
#include "QuorvanSQL/DatabaseQueue.h"
#include "QuorvanWire/ClientInstance.h"

namespace quorvan::migrations {
namespace {

namespace fs = std::filesystem;
using keyring::StoreKeyItem;
using testing::EraFacts;
using testing::InstalledDaemon;
using testing::TempDir;
using Read = wire::ReadRequest;

using ::quorvan::testing::storeKeySchema;

// The housekeeping cadence of the daemons the repair tests wait on: 30 s as shipped, two
// where the build takes test clocks (a production build ignores the shorter one).
constexpr int kHousekeepingSeconds = 2;
int housekeepingCadence() { return engine::Profile::current().honoursTestClocks() ? kHousekeepingSeconds : 30; }

// The store key the daemon will read: the keyring's own when it holds one, else a fresh
// one added for this test and removed again at its end. No key in a development build.
class DaemonKeyCustody {
 public:
  explicit DaemonKeyCustody(const fs::path& scratch) {
    if (!engine::Profile::current().encryptionArmed()) return;
    keyring::linux_live::SecretServiceKeyring keychain(StoreKeyItem::service, StoreKeyItem::account,
                                                        (scratch / "keyring-add.lock").string());
    auto raw = keychain.read();
    if (!raw) {
      std::random_device random;
      raw = std::string(16, '\0');
      for (auto& b : *raw) b = static_cast<char>(random());
      keychain.add(*raw);
      added_ = true;
    }
    passphrase_ = StoreKeyItem::passphrase(*raw);
  }
  ~DaemonKeyCustody() {
    if (added_)
      secret_password_clear_sync(storeKeySchema(), nullptr, nullptr, "service", StoreKeyItem::service, "account",
                                 StoreKeyItem::account, nullptr);
  }
  DaemonKeyCustody(const DaemonKeyCustody&) = delete;
  DaemonKeyCustody& operator=(const DaemonKeyCustody&) = delete;

  const std::optional<std::string>& passphrase() const { return passphrase_; }
  // How the migrator is told where the key is.
  std::vector<std::string> migratorArgs() const {
    return passphrase_ ? std::vector<std::string>{"--key-from-keyring"} : std::vector<std::string>{};
  }

 private:
  std::optional<std::string> passphrase_;
  bool added_ = false;
};

// What the old store holds, read with SQL before the migration touches it.
struct OldStoreFacts {
  std::int64_t moments = 0;
  std::map<std::string, std::int64_t> linesByMeeting;
  std::map<std::string, std::int64_t> memoriesByKind;
  std::map<std::int64_t, std::pair<std::string, std::string>> sampledMoments;  // id → title, screen text
  std::string firstMeetingTitle;
  std::string wordMemory;  // the text of the memory that holds the note word
};

OldStoreFacts readOldStore(const std::string& path, const std::optional<std::string>& passphrase,
                           const std::vector<std::int64_t>& sample) {
  OldStoreFacts f;
  testing::openStore(path, passphrase)->read([&](sql::Connection& c) {
    f.moments = c.scalar<std::int64_t>("SELECT COUNT(*) FROM moment").value_or(-1);
    // A line banked with no meeting key belongs to no meeting the daemon can serve.
    for (const auto& row :
         c.query("SELECT meeting, COUNT(*) FROM utterance_text WHERE meeting IS NOT NULL GROUP BY meeting"))
      f.linesByMeeting[row.get<std::string>(0)] = row.get<std::int64_t>(1);
    for (const auto& row : c.query("SELECT kind, COUNT(*) FROM note GROUP BY kind"))
      f.memoriesByKind[row.get<std::string>(0)] = row.get<std::int64_t>(1);
    for (const auto id : sample)
      f.sampledMoments[id] = {
          c.scalar<std::string>("SELECT title FROM moment WHERE id = ?", {id}).value_or(""),
          c.scalar<std::string>("SELECT text FROM moment_text WHERE rowid = ?", {id}).value_or("")};
    f.firstMeetingTitle = c.scalar<std::string>("SELECT title FROM meeting_title WHERE meeting = ?",
                                                {std::string(EraFacts::firstMeeting)})
                              .value_or("");
    f.wordMemory = c.scalar<std::string>("SELECT text FROM note WHERE text LIKE ?",
                                         {"%" + std::string(EraFacts::noteWord) + "%"})
                       .value_or("");
  });
  return f;
}

std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t from = 0;
  while (from <= text.size()) {
    const auto to = std::min(text.find('\n', from), text.size());
    lines.push_back(text.substr(from, to - from));
    from = to + 1;
  }
  return lines;
}

std::string payloadOf(const wire::GatewayResponse& r) { return wire::GatewayResponse::payload(r); }

// What every test here begins with: a scratch folder, the store key the daemon will read,
// an installed daemon, and the oldest era's store (of `seed`) made where that daemon keeps
// its store, keyed with that key. A test changes the old store as an old build left it,
// then `migrate`s it with the real migrator, as a user does while the daemon is down.
struct EraStoreForTheDaemon {
  explicit EraStoreForTheDaemon(const testing::EraSeed& eraSeed = {}) : seed(eraSeed) {
    fs::create_directories(d.support());
    fs::permissions(d.support(), fs::perms::owner_all);
    testing::makeOldestEraStore(store, passphrase(), seed);
  }
  const std::optional<std::string>& passphrase() const { return custody.passphrase(); }
  // The update in place, behind a backup in the scratch folder's backups/.
  testing::ProgramRun migrate() const { return migrator({"--apply", "--backup-dir", (scratch / "backups").string()}); }
  // The migrator's bring-back of one moment an update put aside.
  testing::ProgramRun bringBack(std::int64_t moment) const { return migrator({"--bring-back", std::to_string(moment)}); }

  TempDir scratch;
  DaemonKeyCustody custody{scratch.path()};
  InstalledDaemon d;
  const testing::EraSeed seed;
  const std::string store = (d.support() / std::string(wire::ClientInstance::databaseName)).string();

 private:
  testing::ProgramRun migrator(std::vector<std::string> args) const {
    args.insert(args.begin(), {"--db", store});
    for (const auto& a : custody.migratorArgs()) args.push_back(a);
    return testing::runMigrator(scratch.path(), args, std::nullopt);
  }
};

// Written beside the daemon's own writes: tried again, within a bound, while the daemon
// holds the store's write lock.
void writeBesideTheDaemon(const std::string& store, const std::optional<std::string>& passphrase,
                          const std::function<void(sql::Connection&)>& write, bool inATransaction = true) {
  const auto by = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  for (;;) {
    try {
      const auto db = testing::openStore(store, passphrase);
      if (inATransaction)
        db->write(write);
      else
        db->writeWithoutTransaction(write);
      return;
    } catch (const std::exception& e) {
      ASSERT_LT(std::chrono::steady_clock::now(), by) << e.what();
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  }
}

// Enough memories, each of its own words, for more than one page of them.
void addPagesOfMemories(sql::Connection& c) {
  for (int i = 0; i < 300; ++i)
    c.execute("INSERT INTO note (text, why, writer, created_at, kind) VALUES (?, 'kept', 'claude', 1e9, 'note')",
              {"a memory about the gantry crane, number " + std::to_string(i)});
}

// SIGTERM, and the daemon ends with status 0 within ten seconds.
::testing::AssertionResult endsCleanly(InstalledDaemon& d) {
  d.signal(SIGTERM);
  const auto status = d.ended(std::chrono::seconds(10));
  if (status == 0) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "the daemon did not end cleanly after SIGTERM ("
                                       << (status ? "status " + std::to_string(*status) : std::string("still running"))
                                       << ")\n" << d.output();
}

// Every test here talks to the built daemon over a store the real migrator updated: they
// skip together where that cannot be done.
class MigratedStoreOverTheDaemon : public ::testing::Test {
 protected:
  void SetUp() override {
    if (testing::clientOverAdmissionBound()) GTEST_SKIP() << testing::kOverAdmissionBound;
    if (!testing::keyCustodyReady())
      GTEST_SKIP() << "no Secret Service: run under scripts/test-desktop to migrate and serve a keyed store";
  }
};
class DamagedStoreOverTheDaemon : public MigratedStoreOverTheDaemon {};

// One whole way through: make, migrate, serve and read back; `display` decides whether
// the daemon can read its screen grant (a granted boot) or not (a gated one).
void serveTheMigratedStore(bool display) {
  EraStoreForTheDaemon era;
  auto& d = era.d;
  const auto& store = era.store;
  const auto& passphrase = era.passphrase();
  const auto& seed = era.seed;
  const std::vector<std::int64_t> sample{1, seed.moments / 2, seed.moments};
  const auto before = readOldStore(store, passphrase, sample);
  ASSERT_EQ(before.moments, seed.moments);

  // The migration, as a user runs it on the daemon's own store while the daemon is down.
  const auto apply = era.migrate();
  ASSERT_EQ(apply.status, 0) << apply.out << apply.err;
  const auto latch = store::MigrationLatch::besideStore(store).path();
  EXPECT_NE(apply.out.find("LATCH   " + latch + " · pid "), std::string::npos) << apply.out;
  EXPECT_NE(apply.out.find("BACKUP  verified · "), std::string::npos) << apply.out;
  EXPECT_NE(apply.out.find("LATCH   lowered · " + latch), std::string::npos) << apply.out;
  EXPECT_FALSE(fs::exists(latch));
  EXPECT_EQ(testing::countRows(store, passphrase, "migration"), static_cast<std::int64_t>(Roster::all().size()));
  std::vector<fs::path> backups;
  for (const auto& e : fs::directory_iterator(era.scratch / "backups")) backups.push_back(e.path());
  ASSERT_EQ(backups.size(), 1u);
  EXPECT_EQ(testing::countRows(backups[0].string(), passphrase, "moment"), before.moments);
  // The clean text the migration froze for each sampled moment, which the daemon serves.
  std::map<std::int64_t, std::string> frozen;
  testing::openStore(store, passphrase)->read([&](sql::Connection& c) {
    for (const auto id : sample)
      frozen[id] = c.scalar<std::string>("SELECT text FROM moment_clean WHERE id = ?", {id}).value_or("");
  });

  d.start(display);
  ASSERT_TRUE(d.serving()) << d.output();
  auto client = d.client();

  // The counts.
  const auto totals = client->send(Read::AllTime{true});
  const auto* all = totals.as<wire::reply::AllTime>();
  ASSERT_TRUE(all) << payloadOf(totals) << "\n" << d.output();
  EXPECT_EQ(all->value.moments, before.moments);
  EXPECT_EQ(all->value.meetings, static_cast<std::int64_t>(before.linesByMeeting.size()));

  const auto types = client->send(Read::ListTypes{});
  const auto* kinds = types.as<wire::reply::KindTypes>();
  ASSERT_TRUE(kinds) << payloadOf(types);
  // The old kinds under the names the product gives them now.
  const std::map<std::string, std::string> renamed{{"behaviour", "rule"}, {"app", "mod"}};
  std::map<std::string, std::int64_t> expectedKinds, servedKinds;
  for (const auto& [kind, count] : before.memoriesByKind)
    expectedKinds[renamed.count(kind) ? renamed.at(kind) : kind] += count;
  // The daemon compiles the migrated rule into a rules module as it boots, and files that
  // module's own memory (kind rules-file) itself: not a row of the old store.
  for (const auto& k : kinds->types)
    if (k.kind != "rules-file") servedKinds[k.kind] = k.count;
  EXPECT_EQ(servedKinds, expectedKinds);

  for (const auto& [meeting, lines] : before.linesByMeeting) {
    SCOPED_TRACE(meeting);
    const auto reply = client->send(Read::MeetingTranscript{meeting});
    const auto* transcript = reply.as<wire::reply::Transcript>();
    ASSERT_TRUE(transcript) << payloadOf(reply);
    EXPECT_EQ(static_cast<std::int64_t>(transcript->value.lines.size()), lines);
    if (meeting == EraFacts::firstMeeting) {
      EXPECT_EQ(transcript->value.title, before.firstMeetingTitle);
      bool heard = false;
      for (const auto& line : transcript->value.lines)
        heard = heard || line.text.find(EraFacts::lineWord) != std::string::npos;
      EXPECT_TRUE(heard) << "the first meeting's seeded line is not in its transcript";
    }
  }

  const auto heard = client->send(Read::MeetingSearch{EraFacts::lineWord, std::nullopt, std::nullopt, std::nullopt,
                                                       std::nullopt});
  const auto* found = heard.as<wire::reply::Text>();
  ASSERT_TRUE(found) << payloadOf(heard);
  EXPECT_NE(found->value.find(EraFacts::firstMeeting), std::string::npos) << found->value;

  // A sample of the contents: moments from the first, the middle and the last of the
  // old store, whole. The daemon serves the clean text the migration froze, and every
  // line of it is a line the old screen text held.
  for (const auto& [id, facts] : before.sampledMoments) {
    SCOPED_TRACE("moment " + std::to_string(id));
    const auto reply = client->send(Read::Grab{std::to_string(id), std::nullopt, true, std::nullopt});
    const auto* thing = reply.as<wire::reply::Thing>();
    ASSERT_TRUE(thing && thing->value && thing->value->body) << payloadOf(reply);
    const auto& body = thing->value->body->text;
    EXPECT_EQ(body, frozen.at(id));
    const auto oldLines = linesOf(facts.second);
    const auto servedLines = linesOf(body);
    EXPECT_GE(servedLines.size(), 5u) << body;
    for (const auto& line : servedLines)
      EXPECT_NE(std::find(oldLines.begin(), oldLines.end(), line), oldLines.end()) << line;
    if (id == 1) {
      EXPECT_NE(body.find(EraFacts::screenWord), std::string::npos) << body;
    }
    const auto described = client->send(Read::GetMoment{std::to_string(id)});
    const auto* text = described.as<wire::reply::Text>();
    ASSERT_TRUE(text) << payloadOf(described);
    EXPECT_NE(text->value.find(facts.first), std::string::npos) << text->value;
  }

  // And what recall finds: the memory with the note word, and the first moment by its
  // title and by its screen text.
  const auto memory = client->send(Read::Recall{EraFacts::noteWord, std::nullopt, std::nullopt});
  const auto* memoryCards = memory.as<wire::reply::Cards>();
  ASSERT_TRUE(memoryCards) << payloadOf(memory);
  ASSERT_EQ(memoryCards->value.size(), 1u) << payloadOf(memory);
  EXPECT_EQ(memoryCards->value[0].snippet, before.wordMemory);
  const auto titled = client->send(Read::Recall{before.sampledMoments.at(1).first, std::nullopt, std::nullopt});
  const auto* titleCards = titled.as<wire::reply::Cards>();
  ASSERT_TRUE(titleCards) << payloadOf(titled);
  EXPECT_TRUE(std::any_of(titleCards->value.begin(), titleCards->value.end(),
                          [](const wire::Card& c) { return c.kind == "moment" && c.id == "1"; }))
      << payloadOf(titled);
  // The migration leaves every old moment owed its slices; the daemon's slice chore cuts
  // them on its distil cadence (which runs whether or not capture is granted), the
  // oldest among the first of every run, so the first moment's screen text is found
  // within a few runs. Polled with a generous bound rather than timed.
  bool foundByScreen = false;
  std::string lastAnswer;
  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!foundByScreen && std::chrono::steady_clock::now() < giveUp) {
    const auto screened = client->send(Read::Recall{EraFacts::screenWord, std::nullopt, std::nullopt});
    lastAnswer = payloadOf(screened);
    if (const auto* cards = screened.as<wire::reply::Cards>())
      foundByScreen = std::any_of(cards->value.begin(), cards->value.end(),
                                  [](const wire::Card& c) { return c.kind == "moment" && c.id == "1"; });
    if (!foundByScreen) std::this_thread::sleep_for(std::chrono::milliseconds(500));
  }
  EXPECT_TRUE(foundByScreen) << lastAnswer << "\n" << d.output();
  if (!display) {
    EXPECT_NE(d.output().find("boot \u2192 GATED"), std::string::npos) << d.output();
  }

  EXPECT_TRUE(endsCleanly(d));
}

// Whether or not the user has granted capture yet, the migrated store is served whole,
// and the moments it carried over become findable by their screen text.
TEST_F(MigratedStoreOverTheDaemon, TheDaemonServesEveryRowTheOldStoreHeld) {
  for (const bool display : {true, false}) {
    SCOPED_TRACE(display ? "capture granted" : "capture gated (no display)");
    serveTheMigratedStore(display);
    if (HasFatalFailure()) return;
  }
}

// The values an old build left that no reader could use, in one old store: a window in
// Latin-1 and a title in Latin-1 (both mended by the migration), a dwell held as a word
// (mended to no dwell), a moment dated 2100 (kept: only fixed years bound a moment's
// time, never this computer's clock), and a window that is not
// JSON at all (no reading mends it). The daemon boots over the migrated store and serves:
// the mended moments are there by id, by search and in their day; the one it cannot read
// is left out of every answer and counted in its health.
TEST_F(MigratedStoreOverTheDaemon, ValuesNoReaderCouldUseAreMendedOrCountedAndTheDaemonServes) {
  EraStoreForTheDaemon era;
  auto& d = era.d;
  const auto& store = era.store;
  const auto& passphrase = era.passphrase();
  const auto& seed = era.seed;
  constexpr std::int64_t latinWindow = 11, latinTitle = 12, wordDwell = 14, farFuture = 18, notJSON = 21;
  testing::openStore(store, passphrase)->write([&](sql::Connection& c) {
    c.execute("UPDATE moment SET window = CAST(X'7B2262756E646C65223A226170702E4A6F73E9222C226E756D626572223A347D' AS TEXT) WHERE id = ?",
              {latinWindow});
    // "Zébulon quarterly" with its é as the one Latin-1 byte e9.
    c.execute("UPDATE moment SET title = CAST(X'5AE962756C6F6E20717561727465726C79' AS TEXT) WHERE id = ?",
              {latinTitle});
    c.execute("UPDATE moment SET dwell_attended = 'abc' WHERE id = ?", {wordDwell});
    c.execute("UPDATE moment SET at = 4102444800 WHERE id = ?", {farFuture});
    c.execute("UPDATE moment SET window = 'not json at all' WHERE id = ?", {notJSON});
  });

  const auto apply = era.migrate();
  ASSERT_EQ(apply.status, 0) << apply.out << apply.err;
  EXPECT_EQ(testing::countRows(store, passphrase, "moment"), seed.moments);

  d.start(true);
  ASSERT_TRUE(d.serving()) << d.output();
  auto client = d.client();

  // By id: the mended moments are served whole, the unreadable one is not served at all.
  for (const auto& [id, served] : std::vector<std::pair<std::int64_t, bool>>{
           {latinWindow, true}, {latinTitle, true}, {wordDwell, true}, {notJSON, false}, {farFuture, true}}) {
    SCOPED_TRACE("moment " + std::to_string(id));
    const auto reply = client->send(Read::GetMoment{std::to_string(id)});
    const auto* text = reply.as<wire::reply::Text>();
    const bool found = text && text->value.find(testing::seededTitle(id)) != std::string::npos;
    if (id == latinTitle) {
      ASSERT_TRUE(text) << payloadOf(reply);
      EXPECT_NE(text->value.find("Z\u00e9bulon quarterly"), std::string::npos) << text->value;
    } else {
      EXPECT_EQ(found, served) << payloadOf(reply);
    }
  }
  // By search: the mended title is found by its word as the user would type it.
  const auto searched = client->send(Read::Recall{"Z\u00e9bulon", std::nullopt, std::nullopt});
  const auto* cards = searched.as<wire::reply::Cards>();
  ASSERT_TRUE(cards) << payloadOf(searched);
  EXPECT_TRUE(std::any_of(cards->value.begin(), cards->value.end(), [&](const wire::Card& c) {
    return c.kind == "moment" && c.id == std::to_string(latinTitle);
  })) << payloadOf(searched);
  // By day: the day of the unreadable moment is served, with its readable neighbours.
  const auto at = static_cast<std::time_t>(1786000000.0 + 864000.0 * static_cast<double>(notJSON - 1) /
                                           static_cast<double>(seed.moments));
  std::tm local{};
  localtime_r(&at, &local);
  char day[16];
  std::strftime(day, sizeof day, "%Y-%m-%d", &local);
  const auto card = client->send(Read::DayCard{day});
  EXPECT_FALSE(card.as<wire::reply::Failure>()) << payloadOf(card);
  const auto dayRead = client->send(Read::GetDay{day});
  const auto* dayText = dayRead.as<wire::reply::Text>();
  ASSERT_TRUE(dayText) << payloadOf(dayRead);
  // And health names what it could not read.
  const auto health = client->send(Read::Health{});
  const auto* said = health.as<wire::reply::Text>();
  ASSERT_TRUE(said) << payloadOf(health);
  EXPECT_NE(said->value.find("1 stored row could not be read"), std::string::npos) << said->value;
  EXPECT_NE(said->value.find("moment:" + std::to_string(notJSON)), std::string::npos) << said->value;

  EXPECT_TRUE(endsCleanly(d));
}

// The same for the other tables: memories whose time an old build wrote as a word or a
// BLOB, or whose edit time is a word, a transcript line without text, chapters with a
// word for `sealed` and a kind no build writes, a mod run that ended at 9e999. The real
// migrator mends or counts each; then rows no reading mends (left by a build after the
// migration) are met by the real daemon, which leaves them out, counts them in its
// health, and answers every read the user makes.
TEST_F(MigratedStoreOverTheDaemon, NotesLinesChaptersAndRunsNoReaderCouldUseAreMendedOrCountedAndEveryReadAnswers) {
  testing::EraSeed seed;
  seed.wordEditTimes = 0;  // this test brings its own
  EraStoreForTheDaemon era(seed);
  auto& d = era.d;
  const auto& store = era.store;
  const auto& passphrase = era.passphrase();
  testing::openStore(store, passphrase)->write([&](sql::Connection& c) {
    c.execute("INSERT INTO note (text, why, writer, created_at, edited_at, kind) VALUES "
              "('typed at a word', 'ops', 'claude', 'now', NULL, 'note'), "
              "('typed as a blob', 'ops', 'claude', X'31373836303030303030', NULL, 'note'), "
              "('edited at a word', 'ops', 'claude', 1786000000, 'later', 'note')");
    c.execute("INSERT INTO utterance_text (text, meeting, stream, speaker, at, segment, bucket) VALUES "
              "(NULL, ?, 'them', 'Ana', 1786000050, 900, NULL)",
              {std::string(EraFacts::firstMeeting)});
    c.execute("UPDATE chapter SET sealed = 'yes' WHERE id = 'ch:1'");
    c.execute("UPDATE chapter SET kind = 'zzz' WHERE id = 'ch:2'");
    c.execute("INSERT INTO app_run (app, scope, trigger_line, started_at, ended_at, exit_code, turns, outcome, "
              "output_path) VALUES ('standup', '/', 'cron 0 9 * * 1-5', 1786000000, 9e999, 0, 1, 'ok', NULL)");
  });
  const auto notesBefore = testing::countRows(store, passphrase, "note");

  const auto apply = era.migrate();
  ASSERT_EQ(apply.status, 0) << apply.out << apply.err;
  for (const char* counted : {"noteTimesGuessed=1", "noteTimesRead=1", "noteEditTimesCleared=1", "linesWithoutText=1",
                              "chapterSealsRead=1", "chapterKindsUnknown=1", "runTimesFromTheOtherEnd=1"})
    EXPECT_NE(apply.out.find(counted), std::string::npos) << counted << "\n" << apply.out;
  EXPECT_EQ(testing::countRows(store, passphrase, "note"), notesBefore);

  // What no reading mends, met by the daemon over the migrated store.
  constexpr std::int64_t oddNote = 9001;
  testing::openStore(store, passphrase)->write([&](sql::Connection& c) {
    c.execute("INSERT INTO note (id, text, why, writer, created_at, kind) VALUES (?, 'odd', 'ops', 'claude', 'soon', "
              "'note')",
              {oddNote});
    c.execute("UPDATE chapter SET sealed = 'maybe' WHERE id = 'ch:3'");
  });

  d.start(true);
  ASSERT_TRUE(d.serving()) << d.output();
  auto client = d.client();
  const auto day = [&](double at) {
    const auto t = static_cast<std::time_t>(at);
    std::tm local{};
    localtime_r(&t, &local);
    char text[16];
    std::strftime(text, sizeof text, "%Y-%m-%d", &local);
    return std::string(text);
  };
  const std::string chapterDay = day(1786000000.0 + 864000.0 * 12.0 / static_cast<double>(seed.moments));
  struct Asked {
    const char* name;
    wire::ReadRequest request;
  };
  const Asked reads[] = {
      {"search", Read{Read::Recall{EraFacts::noteWord, std::nullopt, std::nullopt}}},
      {"grep", Read{Read::Grep{EraFacts::noteWord, std::nullopt, std::nullopt}}},
      {"memory_get_by_type", Read{Read::GetByType{"note", std::nullopt, std::nullopt, std::nullopt}}},
      {"day_get", Read{Read::GetDay{chapterDay}}},
      {"chapter_get", Read{Read::GetChapter{"ch:1"}}},
      {"meeting_get", Read{Read::MeetingGet{EraFacts::firstMeeting, false, std::nullopt, std::nullopt}}},
      {"mod_board", Read{Read::ModBoard{std::nullopt}}},
  };
  for (const auto& r : reads) {
    SCOPED_TRACE(r.name);
    const auto reply = client->send(r.request);
    const auto* failed = reply.as<wire::reply::Failure>();
    EXPECT_FALSE(failed) << payloadOf(reply);
  }
  // The memories the migration mended are served by type; the one no reading mends is not.
  const auto typed = client->send(Read::GetByType{"note", std::nullopt, std::nullopt, std::nullopt});
  const auto* kind = typed.as<wire::reply::KindCards>();
  ASSERT_TRUE(kind) << payloadOf(typed);
  const std::string listed = payloadOf(typed);
  for (const char* kept : {"typed at a word", "typed as a blob", "edited at a word"})
    EXPECT_NE(listed.find(kept), std::string::npos) << kept << "\n" << listed;
  EXPECT_EQ(listed.find("\"odd\""), std::string::npos) << listed;
  const auto sealedWord = client->send(Read::GetChapter{"ch:3"});
  EXPECT_EQ(payloadOf(sealedWord).find("read failed"), std::string::npos) << payloadOf(sealedWord);
  const auto health = client->send(Read::Health{});
  const auto* said = health.as<wire::reply::Text>();
  ASSERT_TRUE(said) << payloadOf(health);
  EXPECT_NE(said->value.find("2 stored rows could not be read"), std::string::npos) << said->value;

  EXPECT_TRUE(endsCleanly(d));
}

// An old store whose every chapter start is no time a reader can use, whose mod runs
// began at 1e299 or counted their turns in words (and one neither of whose ends is a
// time, kept aside and named), and two of whose moments are dated
// 1999 and 2300: the real migrator drops the chapters (they are distilled again from
// the moments), mends the runs, puts the two moments aside and names them, and stands
// green; the real daemon then serves the days, every run is on the board, health counts
// the moments put aside and names a moment dated 9.2e18 (left by a later build) from its
// start on, a read
// of a put-aside moment says where it went, and once brought back it is served.
TEST_F(MigratedStoreOverTheDaemon, AStoreWhoseChaptersAllLostTheirStartStandsAndItsOddRunsAreOnTheBoard) {
  EraStoreForTheDaemon era;
  auto& d = era.d;
  const auto& store = era.store;
  const auto& passphrase = era.passphrase();
  const auto& seed = era.seed;
  testing::openStore(store, passphrase)->write([&](sql::Connection& c) {
    c.execute("UPDATE chapter SET start = 'first thing'");
    c.execute("UPDATE moment SET at = 930000000 WHERE id = 5");    // 1999
    c.execute("UPDATE moment SET at = 10414000000 WHERE id = 6");  // 2300
    c.execute("INSERT INTO app_run (app, scope, trigger_line, started_at, ended_at, exit_code, turns, outcome, "
              "output_path) VALUES ('digest', '/', 'cron 0 9 * * 1-5', 1e299, 1786000100, 0, 'three', 'ok', NULL), "
              "('retro', '/', 'cron 0 9 * * 1-5', 9223372036854775807, 1786000200, 0, '4', 'ok', NULL), "
              "('triage', '/', 'cron 0 9 * * 1-5', 1786000300, 1786000360, 0, 2, 'ok', NULL), "
              "('ledger', '/', 'cron 0 9 * * 1-5', 9223372036854775807, 9223372036854775807, 0, 1, 'ok', NULL)");
  });
  const auto chaptersBefore = testing::countRows(store, passphrase, "chapter");
  ASSERT_GT(chaptersBefore, 0);

  const auto apply = era.migrate();
  ASSERT_EQ(apply.status, 0) << apply.out << apply.err;
  for (const std::string& counted : {"chaptersWithoutTime=" + std::to_string(chaptersBefore),
                                    std::string("runTimesFromTheOtherEnd=2"), std::string("runTurnsRead=1")})
    EXPECT_NE(apply.out.find(counted), std::string::npos) << counted << "\n" << apply.out;
  EXPECT_NE(apply.out.find("ASIDE   2 moments dated outside 2000-2200 were put aside by an update and are kept "
                           "(moment:5, moment:6)"),
            std::string::npos)
      << apply.out;
  EXPECT_EQ(testing::countRows(store, passphrase, "moment"), seed.moments - 2);
  EXPECT_EQ(testing::countRows(store, passphrase, "mod_run"), 4);  // the era's own run and these three
  constexpr std::int64_t farOff = 9002;
  testing::openStore(store, passphrase)->write([&](sql::Connection& c) {
    c.execute("CREATE TEMP TABLE far AS SELECT * FROM moment WHERE id = 1");
    c.execute("UPDATE far SET id = ?, at = 9.2e18", {farOff});
    c.execute("INSERT INTO moment SELECT * FROM far");
  });

  d.start(true);
  ASSERT_TRUE(d.serving()) << d.output();
  auto client = d.client();
  // Named from the start, before any read has met it.
  const auto first = payloadOf(client->send(Read::Health{}));
  EXPECT_NE(first.find("moment:" + std::to_string(farOff)), std::string::npos) << first;
  const auto t = static_cast<std::time_t>(1786000000.0);
  std::tm local{};
  localtime_r(&t, &local);
  char day[16];
  std::strftime(day, sizeof day, "%Y-%m-%d", &local);
  const auto dayRead = client->send(Read::GetDay{day});
  EXPECT_TRUE(dayRead.as<wire::reply::Text>()) << payloadOf(dayRead);
  const auto searched = client->send(Read::Recall{EraFacts::noteWord, std::nullopt, std::nullopt});
  EXPECT_FALSE(searched.as<wire::reply::Failure>()) << payloadOf(searched);
  const auto board = client->send(Read::ModBoard{std::nullopt});
  const std::string shown = payloadOf(board);
  for (const char* run : {"standup", "digest", "retro", "triage"}) EXPECT_NE(shown.find(run), std::string::npos) << run << "\n" << shown;
  const auto farMoment = client->send(Read::GetMoment{std::to_string(farOff)});
  EXPECT_EQ(payloadOf(farMoment).find("# moment"), std::string::npos) << payloadOf(farMoment);
  const auto aside = client->send(Read::GetMoment{"5"});
  EXPECT_NE(payloadOf(aside).find("moment 5 was put aside by an update"), std::string::npos) << payloadOf(aside);
  const auto health = client->send(Read::Health{});
  const auto* said = health.as<wire::reply::Text>();
  ASSERT_TRUE(said) << payloadOf(health);
  EXPECT_EQ(said->value.find("mod_run"), std::string::npos) << said->value;
  EXPECT_NE(said->value.find("moment:" + std::to_string(farOff)), std::string::npos) << said->value;
  EXPECT_NE(said->value.find("2 moments dated outside 2000-2200 were put aside"), std::string::npos) << said->value;
  // The run neither of whose ends is a time is kept, and named.
  EXPECT_NE(said->value.find("2 mod runs whose start and end are no time were put aside by an update and are kept "
                             "(timeless, ledger)"),
            std::string::npos)
      << said->value;
  ASSERT_TRUE(endsCleanly(d));

  // Brought back, the 1999 moment is served again and no longer counted aside.
  const auto brought = era.bringBack(5);
  ASSERT_EQ(brought.status, 0) << brought.out << brought.err;
  EXPECT_EQ(testing::countRows(store, passphrase, "moment"), seed.moments);  // 9002 came, 6 is still aside
  const auto again = era.bringBack(5);
  EXPECT_EQ(again.status, 1) << again.out << again.err;  // nothing aside under that id any more
  d.start(true);
  ASSERT_TRUE(d.serving()) << d.output();
  client = d.client();
  const auto served = client->send(Read::GetMoment{"5"});
  EXPECT_NE(payloadOf(served).find("# moment 5"), std::string::npos) << payloadOf(served);
  const auto healthAfter = client->send(Read::Health{});
  EXPECT_NE(payloadOf(healthAfter).find("1 moment dated outside 2000-2200 was put aside"), std::string::npos)
      << payloadOf(healthAfter);
  EXPECT_TRUE(endsCleanly(d));
}


// Every full-text table the migrated store holds (read from its schema, so one added
// later is covered too), each of their own tables of one kind taken away at once under
// the running daemon: from the moment it is gone health says the store fails, at every
// sample that a read fails, and it names the index; the housekeeping rebuilds it from
// its rows within a pass or two, and health then says nothing of the store. The stored
// text taken away last cannot be given back: health says what was lost, and a memory
// filed afterwards is kept and found.
TEST_F(DamagedStoreOverTheDaemon, EveryTableOfEveryTextIndexTakenAwayUnderTheDaemonIsSaidAndHealed) {
  testing::EraSeed seed;
  seed.moments = 12;
  EraStoreForTheDaemon era(seed);
  auto& d = era.d;
  const auto& store = era.store;
  const auto& passphrase = era.passphrase();
  // Each round waits on the housekeeping's repair: a pass every two seconds, not thirty
  // (in a development build).
  d.housekeepingEvery(kHousekeepingSeconds);
  const auto apply = era.migrate();
  ASSERT_EQ(apply.status, 0) << apply.out << apply.err;
  d.start(true);
  ASSERT_TRUE(d.serving()) << d.output();
  auto client = d.client();
  const auto healthLine = [&] { return payloadOf(client->send(Read::Health{})); };
  const auto readFails = [&] {
    for (const auto& r : {client->send(Read::Recall{EraFacts::noteWord, std::nullopt, std::nullopt}),
                          client->send(Read::MeetingSearch{EraFacts::lineWord, std::nullopt, std::nullopt,
                                                            std::nullopt, std::nullopt})})
      // A search that finds nothing is answered as a failure too ("no transcript hits"),
      // once the text it would find is lost: only a read that failed counts.
      if (const auto* f = r.as<wire::reply::Failure>(); f && f->message.starts_with("read failed"))
        return std::optional(f->message);
    return std::optional<std::string>();
  };
  std::vector<std::string> indexes;
  testing::openStore(store, passphrase)->read([&](sql::Connection& db) {
    indexes = db.column<std::string>(
        "SELECT name FROM sqlite_master WHERE type = 'table' AND lower(sql) LIKE '%using fts5(%' ORDER BY name");
  });
  ASSERT_GE(indexes.size(), 4u);
  for (const char* shadow : {"_config", "_data", "_idx", "_docsize", "_content"}) {
    SCOPED_TRACE(shadow);
    std::vector<std::string> dropped;
    writeBesideTheDaemon(store, passphrase, [&](sql::Connection& db) {
      dropped.clear();
      for (const auto& index : indexes) {
        const std::string table = index + shadow;
        if (db.scalar<std::int64_t>("SELECT COUNT(*) FROM sqlite_master WHERE name = ?", {table}).value_or(0) == 0)
          continue;
        db.execute("DROP TABLE \"" + table + "\"");
        dropped.push_back(table);
      }
    });
    if (HasFatalFailure()) return;
    ASSERT_FALSE(dropped.empty());
    const bool lost = std::string(shadow) == "_content";
    // The first answer after the loss already says it, unless the housekeeping's pass
    // came first and every table is back.
    const auto first = healthLine();
    if (first.find("the store fails") == std::string::npos)
      testing::openStore(store, passphrase)->read([&](sql::Connection& db) {
        for (const auto& table : dropped)
          EXPECT_EQ(db.scalar<std::int64_t>("SELECT COUNT(*) FROM sqlite_master WHERE name = ?", {table}), 1)
              << table << " is still gone while health said: " << first;
      });
    bool healed = false;
    std::string line, failure;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (!healed && std::chrono::steady_clock::now() < until) {
      const auto failed = readFails();
      line = healthLine();
      if (failed) {
        failure = *failed;
        // Health must say so while the store fails: judged when a read after the answer
        // fails too, since a repair may land between the failed read and the answer.
        if (line.find("the store fails") == std::string::npos) {
          const auto still = readFails();
          EXPECT_FALSE(still) << "a read failed (" << *still << ") while health said: " << line;
        }
      }
      healed = !failed && (lost ? line.find(" is lost (") != std::string::npos
                                : line.find("the store fails") == std::string::npos);
      if (!healed) std::this_thread::sleep_for(std::chrono::seconds(1));
    }
    EXPECT_TRUE(healed) << "last health: " << line << "\nlast failure: " << failure << "\n" << d.output();
    testing::openStore(store, passphrase)->read([&](sql::Connection& db) {
      for (const auto& table : dropped)
        EXPECT_EQ(db.scalar<std::int64_t>("SELECT COUNT(*) FROM sqlite_master WHERE name = ?", {table}), 1) << table;
    });
    if (lost) {
      // Health names each index whose text is lost.
      EXPECT_NE(line.find(" is lost (its own table of stored text was gone"), std::string::npos) << line;
      for (const auto& table : dropped) {
        const auto index = table.substr(0, table.size() - std::string("_content").size());
        EXPECT_NE(line.find(index), std::string::npos) << index << " is not named: " << line;
      }
      const auto kept = client->send(wire::NotesRequest{wire::NotesRequest::Write{
          "the capybara rack is in room two", "ops", "claude", "note", "/", std::nullopt, std::nullopt,
          std::nullopt, std::nullopt}});
      EXPECT_FALSE(kept.as<wire::reply::Failure>()) << payloadOf(kept);
      const auto reply = client->send(Read::Recall{"capybara", std::nullopt, std::nullopt});
      const auto* cards = reply.as<wire::reply::Cards>();
      EXPECT_TRUE(cards && !cards->value.empty()) << payloadOf(reply);
    } else {
      const auto reply = client->send(Read::Recall{EraFacts::noteWord, std::nullopt, std::nullopt});
      const auto* cards = reply.as<wire::reply::Cards>();
      EXPECT_TRUE(cards && cards->value.size() == 1u) << payloadOf(reply);
    }
  }
  EXPECT_TRUE(endsCleanly(d));
}


std::string localDay(double at) {
  const auto t = static_cast<std::time_t>(at);
  std::tm local{};
  localtime_r(&t, &local);
  char day[16];
  std::strftime(day, sizeof day, "%Y-%m-%d", &local);
  return day;
}

// A moment with a mined title, put aside by the update for its 1999 time, is brought
// back whole: its title comes back with what the update did not keep of it given none,
// the line says so, and the real daemon then finds the moment by its title's words and
// on its day. A moment whose kept row is not JSON is not put back, and the command says
// so and fails, with every row of it still aside.
TEST_F(MigratedStoreOverTheDaemon, ATitledMomentPutAsideIsBroughtBackWholeAndFoundBySearchAndOnItsDay) {
  EraStoreForTheDaemon era;
  auto& d = era.d;
  const auto& store = era.store;
  const auto& passphrase = era.passphrase();
  const auto& seed = era.seed;
  constexpr std::int64_t titled = 2, notJSON = 3;  // the seed mines moment 2 the title "fixing the ninja build"
  constexpr double in1999 = 930000000.0;
  testing::openStore(store, passphrase)->write([&](sql::Connection& c) {
    // Its window's own title says something the mined one does not: both are found.
    c.execute("UPDATE moment SET at = ?, title = 'Firefox \u2014 zqwindowkestrel' WHERE id = ?", {in1999, titled});
    c.execute("UPDATE moment SET at = 10414000000 WHERE id = ?", {notJSON});  // 2300
  });
  const auto apply = era.migrate();
  ASSERT_EQ(apply.status, 0) << apply.out << apply.err;
  EXPECT_EQ(testing::countRows(store, passphrase, "moment"), seed.moments - 2);
  testing::openStore(store, passphrase)->write([&](sql::Connection& c) {
    c.execute("UPDATE put_aside SET row = 'not json' WHERE source = 'moment' AND key = ?", {notJSON});
  });

  const auto brought = era.bringBack(titled);
  ASSERT_EQ(brought.status, 0) << brought.out << brought.err;
  EXPECT_NE(brought.out.find("BACK    moment 2 put back with"), std::string::npos) << brought.out;
  EXPECT_NE(brought.out.find("1 mined_title"), std::string::npos) << brought.out;
  EXPECT_NE(brought.out.find("mined_title.up_to"), std::string::npos) << brought.out;
  // Its old chapter spans days of 2026: on its own day it has a chapter of its own.
  EXPECT_NE(brought.out.find("on its day in a chapter of its own"), std::string::npos) << brought.out;
  // Only a row of a table this build no longer has stays aside (the abandoned vector
  // index of the oldest stores), and the line names it.
  EXPECT_NE(brought.out.find("1 row(s) stay aside: moment_vec_fts (this build has no table moment_vec_fts)"),
            std::string::npos)
      << brought.out;
  EXPECT_EQ(testing::countRows(store, passphrase, "moment"), seed.moments - 1);
  const auto refused = era.bringBack(notJSON);
  EXPECT_EQ(refused.status, 1) << refused.out << refused.err;
  EXPECT_NE(refused.out.find("moment 3 was NOT put back"), std::string::npos) << refused.out;
  EXPECT_NE(refused.out.find("moment (what was kept of it is not a JSON object)"), std::string::npos) << refused.out;
  EXPECT_EQ(testing::countRows(store, passphrase, "moment"), seed.moments - 1);

  // Two boots: what the first one found, the second finds too.
  for (int boot = 1; boot <= 2; ++boot) {
    SCOPED_TRACE("boot " + std::to_string(boot));
    d.start(true);
    ASSERT_TRUE(d.serving()) << d.output();
    auto client = d.client();
    const auto described = client->send(Read::GetMoment{std::to_string(titled)});
    EXPECT_NE(payloadOf(described).find("# moment 2"), std::string::npos) << payloadOf(described);
    EXPECT_NE(payloadOf(described).find("fixing the ninja build (window title: Firefox \u2014 zqwindowkestrel)"),
              std::string::npos)
        << payloadOf(described);
    const auto byWindow = client->send(Read::Recall{"zqwindowkestrel", std::nullopt, std::nullopt});
    const auto* windowCards = byWindow.as<wire::reply::Cards>();
    ASSERT_TRUE(windowCards) << payloadOf(byWindow);
    EXPECT_TRUE(std::any_of(windowCards->value.begin(), windowCards->value.end(),
                            [](const wire::Card& c) { return c.kind == "moment" && c.id == "2"; }))
        << payloadOf(byWindow);
    const auto searched = client->send(Read::Recall{"fixing the ninja build", std::nullopt, std::nullopt});
    const auto* cards = searched.as<wire::reply::Cards>();
    ASSERT_TRUE(cards) << payloadOf(searched);
    EXPECT_TRUE(std::any_of(cards->value.begin(), cards->value.end(),
                            [](const wire::Card& c) { return c.kind == "moment" && c.id == "2"; }))
        << payloadOf(searched);
    const auto dayRead = client->send(Read::GetDay{localDay(in1999)});
    const auto* dayText = dayRead.as<wire::reply::Text>();
    ASSERT_TRUE(dayText) << payloadOf(dayRead);
    EXPECT_NE(dayText->value.find("ninja build"), std::string::npos) << dayText->value;
    ASSERT_TRUE(endsCleanly(d));
  }
}


// The user's store, served, loses a table of its moments' text index (its sizes) and of
// its memories' recall tier (its data) under the running daemon: the search that meets
// the damage fails, and so does filing a memory; health is unhealthy and names each
// lane, never "healthy". The daemon rebuilds both indexes from the rows they index, and
// then health is whole again and everything is found: the memory by its word, the one
// filed after, and the windows by their screen text.
TEST_F(DamagedStoreOverTheDaemon, AFailingLaneIsNamedInHealthAndTheDamagedIndexIsRebuiltWithNothingLost) {
  EraStoreForTheDaemon era;
  auto& d = era.d;
  const auto& store = era.store;
  const auto& passphrase = era.passphrase();
  const auto apply = era.migrate();
  ASSERT_EQ(apply.status, 0) << apply.out << apply.err;

  // The housekeeping's pass every two seconds, not thirty (in a development build): the
  // repair below is waited on for a pass, not half a minute.
  d.housekeepingEvery(kHousekeepingSeconds);
  d.start(true);
  ASSERT_TRUE(d.serving()) << d.output();
  auto client = d.client();
  const auto found = [&](const std::string& word, const char* kind) {
    const auto reply = client->send(Read::Recall{word, std::nullopt, std::nullopt});
    const auto* cards = reply.as<wire::reply::Cards>();
    return cards && std::any_of(cards->value.begin(), cards->value.end(),
                                [&](const wire::Card& c) { return c.kind == kind; });
  };
  ASSERT_TRUE(found(EraFacts::noteWord, "note")) << d.output();
  const auto healthLine = [&] { return payloadOf(client->send(Read::Health{})); };
  EXPECT_EQ(healthLine().find("the store fails"), std::string::npos) << healthLine();

  // A pass mends a table gone whether or not a reader met the loss, so one that lands
  // between the loss and the reads below would leave them nothing to meet: such a round
  // (either table back once the reads are done) is taken again, and the reads are
  // judged on a round that no pass reached.
  const auto eitherTableBack = [&] {
    std::int64_t back = 0;
    testing::openStore(store, passphrase)->read([&](sql::Connection& c) {
      back = c.scalar<std::int64_t>(
                  "SELECT COUNT(*) FROM sqlite_master WHERE name IN ('moment_text_docsize', 'note_fts_data')")
                 .value_or(0);
    });
    return back > 0;
  };
  wire::GatewayResponse searched, filed;
  std::string unhealthy;
  for (int round = 1;; ++round) {
    writeBesideTheDaemon(store, passphrase, [](sql::Connection& c) {
      c.execute("DROP TABLE IF EXISTS moment_text_docsize");
      c.execute("DROP TABLE IF EXISTS note_fts_data");
    });
    if (HasFatalFailure()) return;
    searched = client->send(Read::Recall{EraFacts::noteWord, std::nullopt, std::nullopt});
    filed = client->send(wire::NotesRequest{
        wire::NotesRequest::Write{"the marmoset rack is in room two", "ops", "claude", "note", "/", std::nullopt,
                                  std::nullopt, std::nullopt, std::nullopt}});
    unhealthy = healthLine();
    if (!eitherTableBack()) break;
    ASSERT_LT(round, 30) << "a housekeeping pass came between the loss and the reads in every round";
  }
  EXPECT_TRUE(searched.as<wire::reply::Failure>()) << payloadOf(searched);
  EXPECT_NE(unhealthy.find("unhealthy: the store fails: "), std::string::npos) << unhealthy;
  EXPECT_NE(unhealthy.find("recall (SQLite error 1: no such table: note_fts_data)"), std::string::npos) << unhealthy;
  if (filed.as<wire::reply::Failure>()) {
    EXPECT_NE(unhealthy.find("filing memories ("), std::string::npos) << unhealthy;
    // The agent is told in words, not in the engine's.
    EXPECT_EQ(payloadOf(filed).find("SQLite error"), std::string::npos) << payloadOf(filed);
    EXPECT_NE(payloadOf(filed).find("file it again in a minute"), std::string::npos) << payloadOf(filed);
  }

  // Rebuilt by the daemon's housekeeping: polled with a generous bound rather than timed.
  std::string last;
  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (std::chrono::steady_clock::now() < giveUp) {
    last = healthLine();
    if (last.find("the store fails") == std::string::npos && found(EraFacts::noteWord, "note")) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
  }
  EXPECT_EQ(last.find("the store fails"), std::string::npos) << last << "\n" << d.output();
  EXPECT_TRUE(found(EraFacts::noteWord, "note")) << d.output();
  // A memory filed now is kept and found; the windows are found by their screen text.
  const auto again = client->send(wire::NotesRequest{
      wire::NotesRequest::Write{"the marmoset rack is in room two", "ops", "claude", "note", "/", std::nullopt,
                                std::nullopt, std::nullopt, std::nullopt}});
  EXPECT_FALSE(again.as<wire::reply::Failure>()) << payloadOf(again);
  EXPECT_TRUE(found("marmoset", "note")) << d.output();
  testing::openStore(store, passphrase)->read([&](sql::Connection& c) {
    EXPECT_EQ(c.scalar<std::int64_t>("SELECT COUNT(*) FROM moment_text WHERE moment_text MATCH ?",
                                     {std::string(EraFacts::screenWord)}),
              1);
    EXPECT_EQ(c.scalar<std::int64_t>("SELECT COUNT(*) FROM moment_text"), testing::EraSeed{}.moments);
  });
  EXPECT_TRUE(endsCleanly(d));
}

// Each of the moments' text index's own tables taken away in turn, between two runs of
// the real daemon: the one the index can be rebuilt without (its data, its terms, its
// sizes, its settings) is rebuilt as the store opens, the daemon serves and the windows
// are found by their screen text and a memory filed is kept; its stored text taken away
// cannot be given back, and health then stays unhealthy and says what was lost, also
// after the housekeeping's repair has had its turn.
TEST_F(DamagedStoreOverTheDaemon, EachTableOfATextIndexTakenAwayIsRebuiltAtOpenOrNamedInHealth) {
  EraStoreForTheDaemon era;
  auto& d = era.d;
  const auto& store = era.store;
  const auto& passphrase = era.passphrase();
  const auto& seed = era.seed;
  const auto apply = era.migrate();
  ASSERT_EQ(apply.status, 0) << apply.out << apply.err;

  struct Case {
    const char* table;
    bool rebuilt;
  };
  // The one that cannot be rebuilt goes last: nothing after it could be told apart.
  const Case cases[] = {{"moment_text_data", true},   {"moment_text_idx", true}, {"moment_text_docsize", true},
                        {"moment_text_config", true}, {"note_fts_config", true}, {"moment_text_content", false}};
  d.housekeepingEvery(kHousekeepingSeconds);
  int filed = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.table);
    testing::openStore(store, passphrase)->write([&](sql::Connection& db) {
      db.execute(std::string("DROP TABLE ") + c.table);
    });
    d.start(true);
    ASSERT_TRUE(d.serving()) << d.output();
    auto client = d.client();
    const auto healthLine = [&] { return payloadOf(client->send(Read::Health{})); };
    if (c.rebuilt) {
      const std::string word = "marmoset" + std::string(1, static_cast<char>('a' + filed++));
      const auto kept = client->send(wire::NotesRequest{wire::NotesRequest::Write{
          "the " + word + " rack is in room two", "ops", "claude", "note", "/", std::nullopt, std::nullopt,
          std::nullopt, std::nullopt}});
      EXPECT_FALSE(kept.as<wire::reply::Failure>()) << payloadOf(kept);
      const auto reply = client->send(Read::Recall{word, std::nullopt, std::nullopt});
      const auto* cards = reply.as<wire::reply::Cards>();
      EXPECT_TRUE(cards && !cards->value.empty()) << payloadOf(reply);
      const auto line = healthLine();
      // Whatever else health says here (a desktop without grants), nothing of the store.
      EXPECT_EQ(line.find("the store fails"), std::string::npos) << line << "\n" << d.output();
      EXPECT_EQ(line.find("cannot be rebuilt"), std::string::npos) << line;
    } else {
      // Asked for what the index holds, and read again over the housekeeping's passes
      // (more than one): unhealthy, with the cause, every time.
      client->send(Read::GetMoment{"1"});
      const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(housekeepingCadence() + 10);
      do {
        const auto line = healthLine();
        EXPECT_NE(line.find("unhealthy"), std::string::npos) << line;
        EXPECT_NE(line.find("the text indexed by moment_text is lost"), std::string::npos) << line;
        std::this_thread::sleep_for(std::chrono::seconds(2));
      } while (std::chrono::steady_clock::now() < until);
    }
    ASSERT_TRUE(endsCleanly(d));
    if (c.rebuilt) {
      testing::openStore(store, passphrase)->read([&](sql::Connection& db) {
        EXPECT_EQ(db.scalar<std::int64_t>("SELECT COUNT(*) FROM moment_text WHERE moment_text MATCH ?",
                                          {std::string(EraFacts::screenWord)}),
                  1);
        EXPECT_EQ(db.scalar<std::int64_t>("SELECT COUNT(*) FROM moment_text"), seed.moments);
      });
    }
  }
}


// A moment brought back is found by its own title over two boots, by search and by
// grep, whichever way it got that title: the window's title as recorded, a title edited
// in the row kept aside (a chat app's among them), a mined title; as a moment never put
// aside is found by its window's title.
TEST_F(MigratedStoreOverTheDaemon, ABroughtBackMomentIsFoundByItsTitleWhereverItsTitleCameFrom) {
  EraStoreForTheDaemon era;
  auto& d = era.d;
  const auto& store = era.store;
  const auto& passphrase = era.passphrase();
  struct Case {
    const char* name;
    std::int64_t moment;
    bool putAside;
    const char* title;  // the words searched, found only in that title
  };
  const Case cases[] = {
      {"the window's title as recorded", 4, true, "quokka harbour lantern"},
      {"a title edited in the row kept aside", 5, true, "wombat ferry signal"},
      {"a mined title", 8, true, "otter basil compass"},
      {"a moment never put aside", 7, false, "zebra quartz meadow"},
      {"a chat app's title kept aside", 9, true, "zqvermilion"},
  };
  constexpr double in1999 = 930000000.0;
  testing::openStore(store, passphrase)->write([&](sql::Connection& c) {
    c.execute("UPDATE moment SET title = 'Firefox \u2014 quokka harbour lantern' WHERE id = 4");
    c.execute("UPDATE moment SET title = 'Firefox \u2014 zebra quartz meadow' WHERE id = 7");
    c.execute("INSERT INTO mined_title (ref, up_to, title) VALUES ('m:8', 8, 'otter basil compass')");
    for (const auto& k : cases)
      if (k.putAside) c.execute("UPDATE moment SET at = ? WHERE id = ?", {in1999, k.moment});
  });
  const auto apply = era.migrate();
  ASSERT_EQ(apply.status, 0) << apply.out << apply.err;
  testing::openStore(store, passphrase)->write([&](sql::Connection& c) {
    c.execute(
        "UPDATE put_aside SET row = json_set(row, '$.title', 'Firefox \u2014 wombat ferry signal') WHERE source = "
        "'moment' AND key = 5");
    c.execute(
        "UPDATE put_aside SET row = json_set(row, '$.title', 'Slack \u2014 zqvermilion') WHERE source = "
        "'moment' AND key = 9");
  });
  for (const auto& k : cases) {
    if (!k.putAside) continue;
    const auto brought = era.bringBack(k.moment);
    ASSERT_EQ(brought.status, 0) << k.name << "\n" << brought.out << brought.err;
  }
  for (int boot = 1; boot <= 2; ++boot) {
    d.start(true);
    ASSERT_TRUE(d.serving()) << d.output();
    auto client = d.client();
    for (const auto& k : cases) {
      SCOPED_TRACE("boot " + std::to_string(boot) + ": " + k.name);
      const auto searched = client->send(Read::Recall{k.title, std::nullopt, std::nullopt});
      const auto* cards = searched.as<wire::reply::Cards>();
      ASSERT_TRUE(cards) << payloadOf(searched);
      EXPECT_TRUE(std::any_of(cards->value.begin(), cards->value.end(),
                              [&](const wire::Card& c) { return c.kind == "moment" && c.id == std::to_string(k.moment); }))
          << payloadOf(searched);
      const auto grepped = payloadOf(client->send(Read::Grep{k.title, std::nullopt, std::nullopt}));
      EXPECT_EQ(grepped.find("No matches"), std::string::npos) << grepped;
    }
    ASSERT_TRUE(endsCleanly(d));
  }
}


// An old store whose text index lost one of its own tables, or two (a crash mid-write,
// a tool that dropped what it took for a cache): the index is rebuilt from the rows it
// indexes, the update goes on and says what it mended, and the daemon serves the
// migrated store, its first moment and the memory with the note word found. Which
// tables are gone is the table; the rows themselves are whole in every case.
TEST_F(MigratedStoreOverTheDaemon, AnOldStoreWhoseTextIndexLostATableIsMigratedAndServed) {
  struct Case {
    const char* name;
    std::vector<std::string> dropped;
  };
  const Case cases[] = {
      {"the screen text index's settings", {"moment_text_config"}},
      {"the screen text index's stored text", {"moment_text_content"}},
      {"the spoken lines' index", {"utterance_text_data"}},
      {"two at once", {"moment_text_config", "utterance_text_data"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::EraSeed seed;
    seed.moments = 12;
    EraStoreForTheDaemon era(seed);
    auto& d = era.d;
    const auto& store = era.store;
    const auto& passphrase = era.passphrase();
    testing::openStore(store, passphrase)->write([&](sql::Connection& db) {
      for (const auto& table : c.dropped) db.execute("DROP TABLE " + table);
    });

    const auto apply = era.migrate();
    ASSERT_EQ(apply.status, 0) << apply.out << apply.err;
    // Each mended index is named: by its lost table, or by the index itself when what
    // was lost is its stored text (which cannot be refilled, only laid out afresh).
    for (const auto& table : c.dropped) {
      const auto index = table.substr(0, table.rfind('_'));
      const bool named = apply.out.find(table) != std::string::npos ||
                         apply.out.find("indexed by " + index + " is lost") != std::string::npos;
      EXPECT_TRUE(named) << "the mended table is named: " << table << "\n" << apply.out;
    }

    d.start(true);
    ASSERT_TRUE(d.serving()) << d.output();
    auto client = d.client();
    const auto reply = client->send(Read::GetMoment{"1"});
    const auto* text = reply.as<wire::reply::Text>();
    ASSERT_TRUE(text) << payloadOf(reply);
    EXPECT_NE(text->value.find(testing::seededTitle(1)), std::string::npos) << text->value;
    const auto memory = client->send(Read::Recall{EraFacts::noteWord, std::nullopt, std::nullopt});
    const auto* cards = memory.as<wire::reply::Cards>();
    ASSERT_TRUE(cards) << payloadOf(memory) << "\n" << d.output();
    EXPECT_EQ(cards->value.size(), 1u) << payloadOf(memory);
    const auto heard = client->send(Read::MeetingSearch{EraFacts::lineWord, std::nullopt, std::nullopt, std::nullopt,
                                                         std::nullopt});
    const auto* found = heard.as<wire::reply::Text>();
    ASSERT_TRUE(found) << payloadOf(heard);
    EXPECT_NE(found->value.find(EraFacts::firstMeeting), std::string::npos) << found->value << "\n" << d.output();
    EXPECT_TRUE(endsCleanly(d));
  }
}


// The look at the rows over the running daemon. An index's content damaged with no table
// gone (the memories' index blocks zeroed): health names it within the look's round and
// the index is rebuilt from its rows, so the memory is found again and health is whole.
// A page of the memories damaged on disk: health names it while every read still
// answers, and the next start salvages the store, names what was lost and serves.
TEST_F(DamagedStoreOverTheDaemon, TheLookAtTheRowsNamesDamageAndTheIndexIsRebuiltOrTheStoreSalvaged) {
  EraStoreForTheDaemon era;
  auto& d = era.d;
  const auto& store = era.store;
  const auto& passphrase = era.passphrase();
  testing::openStore(store, passphrase)->write(addPagesOfMemories);
  const auto apply = era.migrate();
  ASSERT_EQ(apply.status, 0) << apply.out << apply.err;
  const auto memories = testing::countRows(store, passphrase, "note");

  // A pass a second: the look's round, every thirty passes, comes every half minute.
  d.housekeepingEvery(1);
  d.start(true);
  ASSERT_TRUE(d.serving()) << d.output();
  auto client = d.client();
  const auto healthLine = [&] { return payloadOf(client->send(Read::Health{})); };
  const auto found = [&](const std::string& word) {
    const auto reply = client->send(Read::Recall{word, std::nullopt, std::nullopt});
    const auto* cards = reply.as<wire::reply::Cards>();
    return cards && std::any_of(cards->value.begin(), cards->value.end(),
                                [](const wire::Card& c) { return c.kind == "note"; });
  };
  ASSERT_TRUE(found(EraFacts::noteWord)) << d.output();
  // Waits (within a generous bound, polled) until `holds` is true of a health line.
  const auto healthUntil = [&](const std::function<bool(const std::string&)>& holds) {
    std::string last;
    // Several rounds of the look, however loaded the machine.
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(180);
    while (std::chrono::steady_clock::now() < giveUp) {
      last = healthLine();
      if (holds(last)) return std::make_pair(true, last);
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    return std::make_pair(false, last);
  };

  // The index's content damaged, no table gone.
  writeBesideTheDaemon(
      store, passphrase,
      [](sql::Connection& c) { c.execute("UPDATE note_fts_data SET block = zeroblob(length(block)) WHERE id > 10"); },
      false);
  ASSERT_FALSE(HasFatalFailure());
  const auto [named, line] =
      healthUntil([](const std::string& l) { return l.find("the full-text index note_fts is damaged") != std::string::npos; });
  EXPECT_TRUE(named) << line << "\n" << d.output();
  EXPECT_EQ(line.find("SQLite error"), std::string::npos) << "health speaks in words: " << line;
  const auto [whole, after] = healthUntil([](const std::string& l) { return l.find("note_fts") == std::string::npos; });
  EXPECT_TRUE(whole) << after;
  EXPECT_TRUE(found(EraFacts::noteWord)) << d.output();
  EXPECT_NE(d.output().find("quorvan: store \xE2\x86\x92 rebuilt the damaged text index note_fts"), std::string::npos)
      << d.output();

  // A page of the memories damaged on disk: the leaf of the oldest ones, which the daemon
  // does not write again (a page it wrote would be put back whole by the log's next fold).
  ASSERT_GT(testing::damageALeaf(store, passphrase, "note", true), 0);
  const auto [rowsNamed, rowsLine] = healthUntil(
      [](const std::string& l) { return l.find("the stored rows of note do not all read (the memories)") != std::string::npos; });
  EXPECT_TRUE(rowsNamed) << rowsLine << "\n" << d.output();
  ASSERT_TRUE(endsCleanly(d));

  // The next start salvages, names the loss, and serves every whole row.
  d.start(true);
  ASSERT_TRUE(d.serving()) << d.output();
  client = d.client();
  const auto salvaged = healthLine();
  EXPECT_NE(salvaged.find("the store was salvaged ("), std::string::npos) << salvaged << "\n" << d.output();
  EXPECT_NE(salvaged.find("note: "), std::string::npos) << salvaged;
  EXPECT_TRUE(fs::exists(store + ".damaged")) << salvaged;
  const auto kept = testing::countRows(store, passphrase, "note");
  // The salvaged store takes memories and finds them.
  const auto filed = client->send(wire::NotesRequest{wire::NotesRequest::Write{
      "the capstan winch is in bay four", "ops", "claude", "note", "/", std::nullopt, std::nullopt, std::nullopt,
      std::nullopt}});
  EXPECT_FALSE(filed.as<wire::reply::Failure>()) << payloadOf(filed);
  EXPECT_TRUE(found("capstan")) << d.output();
  EXPECT_LT(kept, memories);
  EXPECT_GT(kept, memories / 2);
  EXPECT_TRUE(endsCleanly(d));
}

// An old store with one damaged leaf page, updated by the real migrator and served by the
// real daemon: of the moments, of the memories, of an index. The plan owes the run; the
// run salvages, says what was lost and finishes green; the daemon serves every whole row
// and health names the loss (none for an index, which is rebuilt from its rows).
TEST_F(DamagedStoreOverTheDaemon, AnOldStoreWithADamagedLeafIsUpdatedSalvagedAndServed) {
  struct Case {
    const char* object;  // whose leaf is damaged
    const char* lost;    // the table named with a loss; none for an index
  };
  for (const auto& c : {Case{"moment", "moment: "}, Case{"note", "note: "}, Case{"note_by_text", nullptr}}) {
    SCOPED_TRACE(c.object);
    EraStoreForTheDaemon era;
    auto& d = era.d;
    const auto& store = era.store;
    const auto& passphrase = era.passphrase();
    testing::openStore(store, passphrase)->write([](sql::Connection& conn) {
      addPagesOfMemories(conn);
      // An index of more than one leaf.
      conn.execute("CREATE INDEX note_by_text ON note(text)");
    });
    const auto momentsBefore = testing::countRows(store, passphrase, "moment");
    const auto memoriesBefore = testing::countRows(store, passphrase, "note");
    ASSERT_GT(testing::damageALeaf(store, passphrase, c.object), 0);
    const auto apply = era.migrate();
    ASSERT_EQ(apply.status, 0) << apply.out << apply.err;
    EXPECT_NE(apply.out.find("SALVAGE the store's pages were damaged"), std::string::npos) << apply.out;
    EXPECT_TRUE(fs::exists(store + ".damaged"));

    d.start(true);
    ASSERT_TRUE(d.serving()) << d.output();
    auto client = d.client();
    const auto health = payloadOf(client->send(Read::Health{}));
    EXPECT_NE(health.find("the store was salvaged ("), std::string::npos) << health;
    if (c.lost) {
      EXPECT_NE(health.find(c.lost), std::string::npos) << health;
    } else {
      EXPECT_NE(health.find("none was lost"), std::string::npos) << health;
    }
    // Every whole row is served; only the damaged page's rows are gone.
    const auto moments = testing::countRows(store, passphrase, "moment");
    const auto memories = testing::countRows(store, passphrase, "note");
    const bool momentsLost = std::string(c.object) == "moment", memoriesLost = std::string(c.object) == "note";
    EXPECT_EQ(moments < momentsBefore, momentsLost) << moments << " of " << momentsBefore;
    EXPECT_GT(moments, momentsBefore / 2);
    EXPECT_EQ(memories < memoriesBefore, memoriesLost) << memories << " of " << memoriesBefore;
    EXPECT_GT(memories, memoriesBefore / 2);
    const auto filed = client->send(wire::NotesRequest{wire::NotesRequest::Write{
        "the capstan winch is in bay four", "ops", "claude", "note", "/", std::nullopt, std::nullopt, std::nullopt,
        std::nullopt}});
    EXPECT_FALSE(filed.as<wire::reply::Failure>()) << payloadOf(filed);
    EXPECT_TRUE(endsCleanly(d));
  }
}

// A store whose first page, or the page of its list of tables that holds the memories'
// entry, no longer reads, under the daemon's own start: the store is salvaged as it
// opens (never taken for a wrong key), health names what was rebuilt, and every memory
// is served and found again. With the first page lost every moment is back too (the
// list's own rows name each table's pages); with entries of the list lost, a table whose
// columns an older build laid out in another order (this old store's moments) cannot be
// told by its rows' shape, and its rows are kept in lost_and_found and named.
TEST_F(DamagedStoreOverTheDaemon, AStoreWhoseListOfTablesIsDamagedIsSalvagedAtTheStartAndEveryRowServed) {
  struct Case {
    const char* name;
    const char* pick;    // the page overwritten
    bool everyMoment;    // every moment back in its table, else kept in lost_and_found
  };
  const Case cases[] = {
      {"its first page", "SELECT 1", true},
      {"the page of its list of tables holding the memories' entry",
       "SELECT pgno FROM sqlite_dbpage WHERE pgno IN (SELECT pageno FROM dbstat WHERE name = 'sqlite_schema' AND "
       "pagetype = 'leaf') AND instr(data, CAST('CREATE TABLE note (' AS BLOB)) > 0",
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EraStoreForTheDaemon era;
    auto& d = era.d;
    const auto& store = era.store;
    const auto& passphrase = era.passphrase();
    testing::openStore(store, passphrase)->write(addPagesOfMemories);
    const auto apply = era.migrate();
    ASSERT_EQ(apply.status, 0) << apply.out << apply.err;
    const auto momentsBefore = testing::countRows(store, passphrase, "moment");
    const auto memoriesBefore = testing::countRows(store, passphrase, "note");
    std::int64_t page = 0, size = 0;
    testing::openStore(store, passphrase)->writeWithoutTransaction([&](sql::Connection& conn) {
      conn.execute("PRAGMA wal_checkpoint(TRUNCATE)");
      size = conn.scalar<std::int64_t>("PRAGMA page_size").value_or(4096);
      page = conn.scalar<std::int64_t>(c.pick).value_or(0);
    });
    ASSERT_GT(page, 0);
    {
      // The page's head and first cells, as a bad sector would take them.
      std::fstream f(store, std::ios::in | std::ios::out | std::ios::binary);
      f.seekp((page - 1) * size + (page == 1 ? 100 : 0));
      const std::string garbage(200, '\x5a');
      f.write(garbage.data(), static_cast<std::streamsize>(garbage.size()));
    }

    // The user agreed to the terms (their receipt beside the data folder): what the store
    // holds is served whatever the salvage could tell of the moments.
    kit::TermsReceipt::markAgreed(kit::TermsReceipt::path(d.support().parent_path().string()));
    d.start(true);
    ASSERT_TRUE(d.serving()) << d.output();
    auto client = d.client();
    const auto health = payloadOf(client->send(Read::Health{}));
    EXPECT_NE(health.find("the store was salvaged ("), std::string::npos) << health << "\n" << d.output();
    EXPECT_NE(health.find("list of tables"), std::string::npos) << health;
    EXPECT_TRUE(fs::exists(store + ".damaged")) << health;
    if (c.everyMoment) {
      EXPECT_EQ(testing::countRows(store, passphrase, "moment"), momentsBefore);
    } else {
      EXPECT_EQ(testing::countRows(store, passphrase, "moment") + testing::countRows(store, passphrase, "lost_and_found") >=
                    momentsBefore,
                true);
      EXPECT_NE(health.find("kept apart in the store (lost_and_found)"), std::string::npos) << health;
    }
    // The daemon's own first memory may have joined them.
    EXPECT_GE(testing::countRows(store, passphrase, "note"), memoriesBefore);
    const auto reply = client->send(Read::Recall{std::string(EraFacts::noteWord), std::nullopt, std::nullopt});
    const auto* cards = reply.as<wire::reply::Cards>();
    EXPECT_TRUE(cards && std::any_of(cards->value.begin(), cards->value.end(),
                                     [](const wire::Card& card) { return card.kind == "note"; }))
        << payloadOf(reply);
    const auto filed = client->send(wire::NotesRequest{wire::NotesRequest::Write{
        "the capstan winch is in bay four", "ops", "claude", "note", "/", std::nullopt, std::nullopt, std::nullopt,
        std::nullopt}});
    EXPECT_FALSE(filed.as<wire::reply::Failure>()) << payloadOf(filed);
    EXPECT_TRUE(endsCleanly(d));
  }
}

}  // namespace
}  // namespace quorvan::migrations
