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
#include <filesystem>
#include <algorithm>
#include <map>
#include <random>
#include <thread>

#include "DaemonLinuxTests/InstalledDaemon.h"
#include "Fixtures/TempDir.h"
#include "Migrations/Roster.h"
#include "MigrationsTests/EraStores.h"
#include "MigrationsTests/OldStores.h"
#include "MigrationsTests/StoreKeySchema.h"
#include "Platforms/Linux/KeyringLinux/SecretServiceKeyring.h"
#include "QuorvanEngineStore/MigrationLatch.h"
#include "QuorvanKeyring/StoreKeyItem.h"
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

// One whole way through: make, migrate, serve and read back; `display` decides whether
// the daemon can read its screen grant (a granted boot) or not (a gated one).
void serveTheMigratedStore(bool display) {
  TempDir scratch;
  DaemonKeyCustody custody(scratch.path());
  const auto& passphrase = custody.passphrase();

  InstalledDaemon d;
  fs::create_directories(d.support());
  fs::permissions(d.support(), fs::perms::owner_all);
  const auto store = (d.support() / std::string(wire::ClientInstance::databaseName)).string();
  const testing::EraSeed seed;
  testing::makeOldestEraStore(store, passphrase, seed);
  const std::vector<std::int64_t> sample{1, seed.moments / 2, seed.moments};
  const auto before = readOldStore(store, passphrase, sample);
  ASSERT_EQ(before.moments, seed.moments);

  // The migration, as a user runs it on the daemon's own store while the daemon is down.
  std::vector<std::string> args{"--db", store, "--apply", "--backup-dir", (scratch / "backups").string()};
  for (const auto& a : custody.migratorArgs()) args.push_back(a);
  const auto apply = testing::runMigrator(scratch.path(), args, std::nullopt);
  ASSERT_EQ(apply.status, 0) << apply.out << apply.err;
  const auto latch = store::MigrationLatch::besideStore(store).path();
  EXPECT_NE(apply.out.find("LATCH   " + latch + " · pid "), std::string::npos) << apply.out;
  EXPECT_NE(apply.out.find("BACKUP  verified · "), std::string::npos) << apply.out;
  EXPECT_NE(apply.out.find("LATCH   lowered · " + latch), std::string::npos) << apply.out;
  EXPECT_FALSE(fs::exists(latch));
  EXPECT_EQ(testing::countRows(store, passphrase, "migration"), static_cast<std::int64_t>(Roster::all().size()));
  std::vector<fs::path> backups;
  for (const auto& e : fs::directory_iterator(scratch / "backups")) backups.push_back(e.path());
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

  d.signal(SIGTERM);
  EXPECT_EQ(d.ended(std::chrono::seconds(10)), 0) << d.output();
}

// Whether or not the user has granted capture yet, the migrated store is served whole,
// and the moments it carried over become findable by their screen text.
TEST(MigratedStoreOverTheDaemon, TheDaemonServesEveryRowTheOldStoreHeld) {
  if (testing::clientOverAdmissionBound()) GTEST_SKIP() << testing::kOverAdmissionBound;
  if (!testing::keyCustodyReady())
    GTEST_SKIP() << "no Secret Service: run under scripts/test-desktop to migrate and serve a keyed store";
  for (const bool display : {true, false}) {
    SCOPED_TRACE(display ? "capture granted" : "capture gated (no display)");
    serveTheMigratedStore(display);
    if (HasFatalFailure()) return;
  }
}

}  // namespace
}  // namespace quorvan::migrations
