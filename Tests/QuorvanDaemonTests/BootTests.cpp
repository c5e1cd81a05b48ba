// The boot sequence's outcomes over real store files in a temporary folder, with fakes
// for the keyring, grants, runner, gateway and door.
#include <gtest/gtest.h>

#include "QuorvanDaemon/CleanStop.h"
#include "QuorvanEngineStore/Notes/EncryptedNotesStore.h"

#include <algorithm>
#include <chrono>
#include <functional>
#include <set>
#include <tuple>
#include <vector>

#include <filesystem>
#include <ctime>
#include <fstream>
#include <sys/resource.h>

#include "Fixtures/ClaimingPlatform.h"
#include "Fixtures/TempDir.h"
#include "QuorvanDaemon/Boot.h"
#include "QuorvanGrants/Grants.h"
#include "QuorvanDaemon/BootBanner.h"
#include "QuorvanDaemon/FolderIdentity.h"
#include "QuorvanDaemon/Gateway/Reads/GatewayRead.h"
#include "QuorvanDaemon/PenWorkBootSweep.h"
#include "QuorvanDaemon/FileLock.h"
#include "QuorvanDaemon/RecoveryPhrase.h"
#include "QuorvanEngine/MeetingPlatform/MeetingPlatformRegistry.h"
#include "QuorvanEngineStore/EncryptedDataStore.h"
#include "QuorvanWire/QuorvanClient.h"
#include "QuorvanWire/StoreMessage.h"
#include "StoreKeyFakes.h"

namespace quorvan::daemon {
namespace {

namespace fs = std::filesystem;
using grants::GrantKind;
using grants::GrantState;

struct NoSignals final : SignalTrap {
  int installs = 0;
  void install(std::function<void()>) override { ++installs; }
};
struct Support final : SupportDir {
  bool fail = false;
  void ensure() override {
    if (fail) throw std::runtime_error("cannot close the folder");
  }
};
struct Runner final : BootRunner {
  int beats = 0, housekeepings = 0;
  void startBeat() override { ++beats; }
  void startHousekeeping() override { ++housekeepings; }
  void stop() override {}
  std::optional<double> lastWriteAt() override { return std::nullopt; }
};
struct Gateway final : wire::Gateway {
  HealthAnswer health;
  bool storeBacked = false;
  wire::GatewayResponse handle(const wire::GatewayRequest&) override { throw std::logic_error("not used"); }
};
struct Door final : BootDoor {
  bool fail = false;
  std::shared_ptr<wire::Gateway> claimed;
  std::vector<std::shared_ptr<wire::Gateway>> claims;
  void claim(std::shared_ptr<wire::Gateway> gateway) override {
    if (fail) throw std::runtime_error("service taken");
    claims.push_back(gateway);
    claimed = std::move(gateway);
  }
};

class BootFixture {
 public:
  ::quorvan::testing::TempDir dir;
  std::string root = (dir / "Quorvan").string();
  std::string truth = root + "/data.db";
  std::string frames = root + "/frames";
  fakes::FakeKeychain keychain;
  NoSignals signals;
  Support support;
  grants::MockGrantReading reading =
      grants::MockGrantReading::granting({GrantKind::screenRecording, GrantKind::accessibility});
  Door door;
  std::shared_ptr<Runner> lastRunner;
  std::shared_ptr<Gateway> lastGateway;
  std::optional<std::string> runnerError;
  int seeded = 0;
  double clock = 1000;
  bool noPlatforms = false;
  int diskFullOpens = 0;  // opens that fail for want of room before the real one
  std::vector<std::chrono::milliseconds> pauses;
  engine::MeetingPlatformRegistry platforms;
  std::optional<CleanStop::Record> heldAtCleanStop;  // what the last clean stop recorded
  std::optional<bool> termsAgreed;                    // none: the boot waits for no terms
  std::optional<wire::RestartNotice> restartedAfter;  // what the supervisor restarted it after
  StoreHandle lastStore;

  BootFixture() { fs::create_directories(root); }

  struct Run {
    BootOutcome outcome;
    std::vector<double> journal;
    Boot::Failure failure;
  };
  std::function<void()> onPause;  // runs at each pause the boot takes
  bool diskFull = false;          // what the room check answers

  Run boot() {
    FileLock lock(root + "/daemon.lock");
    StoreDoor storeDoor(truth, frames, keychain, true);
    StoreKeyHolder holder(storeDoor.key());
    FileGiveUpJournal journal(root + "/giveup.json");
    Boot b{signals,
           support,
           lock,
           holder,
           [&] { return storeDoor.storePresence(); },
           [&](const std::optional<std::string>& p) {
             if (diskFullOpens > 0) {
               --diskFullOpens;
               return StoreDisposition{StoreDisposition::Unreadable{"database or disk is full", true}};
             }
             return storeDoor.open(p);
           },
           [&](const std::optional<std::string>& p) { return storeDoor.unreadableSidecars(p); },
           grants::GrantGate(reading),
           [&](const StoreHandle& store) -> std::shared_ptr<BootRunner> {
             lastStore = store;
             if (runnerError) throw std::runtime_error(*runnerError);
             lastRunner = std::make_shared<Runner>();
             return lastRunner;
           },
           [&](const StoreHandle&) { ++seeded; },
           [&](const StoreHandle& store, HealthAnswer health) -> std::shared_ptr<wire::Gateway> {
             lastGateway = std::make_shared<Gateway>();
             lastGateway->health = std::move(health);
             lastGateway->storeBacked = store != nullptr;
             return lastGateway;
           },
           door,
           journal,
           GiveUpPolicy{5, 300},
           [&] { return clock; },
           platforms,
           noPlatforms ? std::vector<std::shared_ptr<const engine::MeetingPlatform>>{}
                       : std::vector<std::shared_ptr<const engine::MeetingPlatform>>{std::make_shared<
                             ::quorvan::testing::ClaimingPlatform>("zoom", [](const auto&) { return false; })},
           [] { return false; },
           [] { return std::optional<double>(); },
           [] {},
           std::nullopt,
           [&](std::chrono::milliseconds wait) {
             pauses.push_back(wait);
             if (onPause) onPause();
           },
           [&] { return heldAtCleanStop; },
           termsAgreed ? std::function<bool()>([this] { return *termsAgreed; }) : std::function<bool()>(),
           restartedAfter,
           [this] { return diskFull; }};
    auto outcome = b.run();
    return {outcome, journal.failures(), b.failure};
  }

  Health health() const { return lastGateway->health(); }
};

TEST(Boot, AFreshStoreInAnEmptyFolderServesAndTheNextBootOpensIt) {
  BootFixture f;
  auto first = f.boot();
  EXPECT_EQ(first.outcome, BootOutcome{BootOutcome::Serving{true}});
  EXPECT_EQ(f.seeded, 1);
  EXPECT_EQ(f.lastRunner->beats, 1);
  ASSERT_TRUE(f.keychain.item);
  EXPECT_EQ(f.keychain.item->size(), 16u);
  EXPECT_TRUE(f.health().isHealthy());
  EXPECT_TRUE(f.lastGateway->storeBacked);

  const auto key = *f.keychain.item;
  auto second = f.boot();
  EXPECT_EQ(second.outcome, BootOutcome{BootOutcome::Serving{false}});
  EXPECT_EQ(f.seeded, 1);
  EXPECT_EQ(f.keychain.item, key);
  EXPECT_EQ(f.keychain.adds, 1);
}

TEST(Boot, AKeyLostBesideAStoreIsAHardStopThatMintsNothing) {
  BootFixture f;
  f.boot();
  const auto phrase = RecoveryPhrase::words(*f.keychain.item);
  f.keychain.item.reset();
  auto run = f.boot();
  auto* stop = std::get_if<BootOutcome::HardStop>(&run.outcome.value);
  ASSERT_TRUE(stop);
  EXPECT_EQ(stop->reason.rfind("store locked: Quorvan's folder (", 0), 0u) << stop->reason;
  EXPECT_NE(stop->reason.find(std::string(wire::StoreMessage::thePhraseIsAnOption)), std::string::npos);
  EXPECT_FALSE(f.keychain.item);
  EXPECT_FALSE(f.lastGateway->storeBacked);
  EXPECT_EQ(f.health(), Health::unhealthy(stop->reason));
  EXPECT_TRUE(run.journal.empty());

  // The recovery phrase of the lost key restores it: the same store opens again.
  StoreKey restore(f.keychain, f.truth);
  restore.adopt(RecoveryPhrase::entropy(phrase));
  EXPECT_EQ(f.boot().outcome, BootOutcome{BootOutcome::Serving{false}});
}

TEST(Boot, AStoreTheKeyDoesNotOpenIsAHardStopAndStaysByteIdentical) {
  BootFixture f;
  f.boot();
  f.keychain.item = std::string(16, '\x5a');
  std::map<std::string, std::uintmax_t> before;
  for (auto& e : fs::recursive_directory_iterator(f.root))
    if (e.is_regular_file() && e.path().filename() != "daemon.lock") before[e.path()] = fs::file_size(e.path());
  auto run = f.boot();
  auto* stop = std::get_if<BootOutcome::HardStop>(&run.outcome.value);
  ASSERT_TRUE(stop);
  EXPECT_EQ(stop->reason.rfind("store unreadable: ", 0), 0u);
  EXPECT_NE(stop->reason.find(std::string(wire::StoreMessage::nothingOfYoursChanged)), std::string::npos);
  EXPECT_EQ(stop->reason.find("recovery phrase"), std::string::npos);  // a Mac that holds a key is not offered it
  for (const auto& [path, size] : before) EXPECT_EQ(fs::file_size(path), size) << path;
}

TEST(Boot, AFullDiskIsToldApartRetriedWithBackoffAndServedOnceThereIsRoom) {
  BootFixture f;
  f.diskFullOpens = 7;
  auto run = f.boot();
  EXPECT_EQ(run.outcome, BootOutcome{BootOutcome::Serving{true}});
  using ms = std::chrono::milliseconds;
  EXPECT_EQ(f.pauses, (std::vector<ms>{ms(1000), ms(2000), ms(4000), ms(8000), ms(16000), ms(30000), ms(30000)}));
  // Meanwhile a storeless gateway said the disk is full; then the store was served.
  ASSERT_EQ(f.door.claims.size(), 2u);
  auto meanwhile = std::static_pointer_cast<Gateway>(f.door.claims.front());
  EXPECT_FALSE(meanwhile->storeBacked);
  EXPECT_EQ(meanwhile->health().unhealthyReason.value_or("").rfind("the disk is full", 0), 0u);
  EXPECT_TRUE(f.lastGateway->storeBacked);
  EXPECT_TRUE(f.health().isHealthy());
}

TEST(Boot, ARefusedOpenLeavesTheFolderAsItFoundIt) {
  BootFixture f;
  std::ofstream(f.truth, std::ios::binary) << std::string(8192, '\x5a');  // not a store this key opens
  f.keychain.item = std::string(16, '\x11');
  auto listing = [&] {
    std::set<std::string> out;
    for (auto& e : fs::recursive_directory_iterator(f.root)) {
      const auto name = e.path().filename().string();
      if (name != "daemon.lock" && name != "giveup.json") out.insert(e.path().string());
    }
    return out;
  };
  const auto before = listing();
  auto run = f.boot();
  ASSERT_TRUE(std::holds_alternative<BootOutcome::HardStop>(run.outcome.value));
  EXPECT_EQ(listing(), before) << "no frames/, pen/, reel/, -wal or -shm is left beside a store that did not open";
}

TEST(Boot, ALostTruthFileIsRecordedAndReportedOnLaterBoots) {
  BootFixture f;
  fs::create_directories(f.root + "/frames");
  std::ofstream(f.root + "/notes-export.txt") << "left by an older run";
  f.keychain.item = std::string(16, '\x11');  // the key outlived its truth file
  auto run = f.boot();
  EXPECT_EQ(run.outcome, BootOutcome{BootOutcome::Serving{true}});
  const auto lost = wire::StoreMessage(wire::StoreMessage::TruthFileWasNotThere{false}).text();
  EXPECT_EQ(f.health(), Health::unhealthy(lost));
  auto again = f.boot();
  EXPECT_EQ(again.outcome, BootOutcome{BootOutcome::Serving{false}});
  EXPECT_EQ(f.health(), Health::unhealthy(lost));
}

// What a first launch finds in the folder before any store exists, against what a lost
// truth file leaves behind. The apps write their small files through a temporary beside
// each ("<name>.tmp-" and six characters) while the daemon beside them counts the folder:
// such a folder is a new user's, with no key yet and nothing lost. Anything else beside a
// fresh store is the remains of one, and said so whether or not the key outlived it.
TEST(Boot, TheAppsFilesAtFirstStartAreNoLostStoreButAStoresRemainsAre) {
  const auto lost = wire::StoreMessage(wire::StoreMessage::TruthFileWasNotThere{false}).text();
  struct Case {
    const char* what;
    std::vector<std::string> files;  // relative to the store folder
    bool lostStore;
  };
  const Case cases[] = {
      {"nothing at all", {}, false},
      {"the menu's warm-up marker being written", {"warmed-build.tmp-ysPwVj"}, false},
      {"the model progress written again and again",
       {"local-models-progress.json", "local-models-progress.json.tmp-KRQ5Yp"}, false},
      {"a quit lifted and a wiring receipt mid-write", {"quit-requested", "journey-wired.json.tmp-0a9ZzQ"}, false},
      {"the models folder the menu makes", {"models/voices/.keep"}, false},
      {"a file left by an older run", {"notes-export.txt"}, true},
      {"a day's frames without their truth file", {"frames/2026-03-07.db"}, true},
      {"the truth file's write-ahead log alone", {"data.db-wal"}, true},
      {"a temporary of no file of ours", {"data.db.tmp-ysPwVj"}, true},
      {"a temporary whose tail is not a temporary's", {"warmed-build.tmp-ys.wVj", "warmed-build.tmp-abc"}, true},
      {"our name with more after it", {"warmed-build.old"}, true},
  };
  for (const auto& c : cases) {
    for (const bool keyOutlivedIt : {false, true}) {
      SCOPED_TRACE(std::string(c.what) + (keyOutlivedIt ? ", the key still in the keyring" : ", no key yet"));
      BootFixture f;
      for (const auto& name : c.files) {
        const fs::path path = fs::path(f.root) / name;
        if (path.filename() == ".keep") {
          fs::create_directories(path.parent_path());
          continue;
        }
        fs::create_directories(path.parent_path());
        std::ofstream(path) << "x";
      }
      if (keyOutlivedIt) f.keychain.item = std::string(16, '\x11');
      auto run = f.boot();
      if (!c.lostStore) {
        EXPECT_EQ(run.outcome, BootOutcome{BootOutcome::Serving{true}});
        EXPECT_TRUE(f.health().isHealthy()) << f.health().line();
      } else if (keyOutlivedIt) {
        EXPECT_EQ(run.outcome, BootOutcome{BootOutcome::Serving{true}});
        EXPECT_EQ(f.health(), Health::unhealthy(lost));
      } else {
        // No key beside something of a store: nothing is minted over it.
        EXPECT_TRUE(std::holds_alternative<BootOutcome::HardStop>(run.outcome.value));
        EXPECT_FALSE(f.keychain.item);
      }
    }
  }
}

// A store that opens with far fewer memories than its last clean stop recorded (its log
// damaged or lost) serves, and says so; one that holds what was recorded, or more, is
// well, and so is one that holds less by what the user deleted since (each deletion
// counted by the store as it committed).
TEST(Boot, AStoreThatOpensFarShortOfItsLastCleanStopIsReported) {
  BootFixture f;
  f.boot();
  ASSERT_TRUE(f.lastStore);
  std::vector<std::int64_t> ids;
  for (int i = 0; i < 40; ++i)
    ids.push_back(f.lastStore->notes().write("memory " + std::to_string(i), "why", "claude", engine::Instant(i)));
  for (int i = 0; i < 28; ++i) ASSERT_TRUE(f.lastStore->notes().remove(ids[static_cast<std::size_t>(i)]));
  ASSERT_EQ(f.lastStore->memoryCount(), 12);
  ASSERT_EQ(f.lastStore->memoriesRemoved(), 28);
  f.lastStore.reset();
  f.lastRunner.reset();
  using Record = CleanStop::Record;
  struct Case {
    std::optional<Record> last;
    bool told;
  };
  const Case cases[] = {
      {std::nullopt, false},
      {Record{12, 28}, false},    // stopped after the deletions
      {Record{20, 28}, false},
      {Record{25, 28}, true},
      {Record{1515, 28}, true},
      {Record{40, 0}, false},     // stopped before them: the 28 deleted are counted off
      {Record{40, 10}, false},
      {Record{60, 0}, true},      // 60 less 28 is still far more than 12
      {Record{40, 30}, true},     // a count behind the record's: an older store file
  };
  for (const Case& c : cases) {
    f.heldAtCleanStop = c.last;
    auto run = f.boot();
    EXPECT_EQ(run.outcome, BootOutcome{BootOutcome::Serving{false}});
    const auto message = c.last ? CleanStop::shrunkMessage(*c.last, 12, 28) : std::nullopt;
    EXPECT_EQ(message.has_value(), c.told);
    EXPECT_EQ(f.health(), message ? Health::unhealthy(*message) : f.health());
    EXPECT_EQ(f.health().isHealthy(), !c.told) << (c.last ? c.last->memories : -1);
    f.lastStore.reset();
  }
}

TEST(Boot, ASideDatabaseUnderAnotherKeyIsReportedButTheStoreServes) {
  BootFixture f;
  f.boot();
  // A frame database keyed differently, laid beside the store's own.
  ::quorvan::testing::TempDir other;
  {
    store::EncryptedDataStore foreign((other / "data.db").string(), (other / "frames").string(),
                                      RecoveryPhrase::passphrase(std::string(16, '\x77')));
    foreign.putFrame(1, engine::Bytes{1, 2, 3}, engine::Instant(1.7e9));
  }
  std::string frameFile;
  for (auto& e : fs::directory_iterator(other / "frames"))
    if (e.path().extension() == ".db") frameFile = e.path().string();
  ASSERT_FALSE(frameFile.empty());
  fs::create_directories(f.frames);
  fs::copy_file(frameFile, f.frames + "/2001-01-01.db");

  auto run = f.boot();
  EXPECT_EQ(run.outcome, BootOutcome{BootOutcome::Serving{false}});
  auto health = f.health();
  ASSERT_FALSE(health.isHealthy());
  EXPECT_NE(health.unhealthyReason->find("2001-01-01.db"), std::string::npos) << *health.unhealthyReason;
}

// A locked login keyring is a wait: the health (so the menu) and agents' empty answers
// say so, the pauses stay short, and the boot serves once it is unlocked; still locked
// after the whole wait, it exits to be started again, never counted toward giving up.
// Either way nothing is minted and no store is made.
TEST(Boot, ALockedKeyringIsWaitedOutAndServesOnceUnlocked) {
  using ms = std::chrono::milliseconds;
  for (const bool unlocked : {true, false}) {
    SCOPED_TRACE(unlocked ? "unlocked after four pauses" : "locked throughout");
    BootFixture f;
    f.boot();  // the key minted beside a store
    std::ofstream(f.root + "/giveup.json") << "[999]";
    f.keychain.readError = StoreKeyError::interactionNotAllowed(-25308);
    std::optional<Health> whileLocked;
    f.onPause = [&] {
      if (!whileLocked) whileLocked = f.health();
      if (unlocked && f.pauses.size() == 4) f.keychain.readError.reset();
    };
    f.pauses.clear();
    const auto run = f.boot();
    ASSERT_TRUE(whileLocked);
    EXPECT_EQ(*whileLocked, Health::unhealthy(std::string(wire::StoreMessage::keyringLockedWait)));
    EXPECT_EQ(whileLocked->storeTrouble, std::string(wire::StoreMessage::keyringLockedWait))
        << "an agent's empty answer says why, never \"No matches.\"";
    EXPECT_TRUE(run.journal.empty());
    ASSERT_GE(f.pauses.size(), 4u);
    EXPECT_EQ(f.pauses[0], ms(1000));
    EXPECT_LE(*std::max_element(f.pauses.begin(), f.pauses.end()), Boot::passingLongestWait);
    if (unlocked) {
      EXPECT_EQ(run.outcome, BootOutcome{BootOutcome::Serving{false}});
      EXPECT_TRUE(f.lastGateway->storeBacked);
    } else {
      EXPECT_EQ(run.outcome, BootOutcome{BootOutcome::BootFailed{ExitDisposition::restart}});
      EXPECT_EQ(run.failure, (Boot::Failure{std::string(wire::StoreMessage::keyringLockedWait), true}));
      EXPECT_FALSE(f.lastGateway->storeBacked);
    }
    EXPECT_EQ(f.keychain.adds, 1) << "nothing minted while locked";
  }
}

// A daemon its supervisor started again after a run of failures says so in its health
// for the run a supervisor counts as good, then is healthy; one started plainly never does.
TEST(Boot, ARestartAfterRepeatedFailuresIsToldInTheHealthForAWhile) {
  BootFixture f;
  f.boot();
  EXPECT_TRUE(f.health().isHealthy()) << "a plain start";
  f.restartedAfter = wire::RestartNotice{7, 4};
  EXPECT_EQ(f.boot().outcome, BootOutcome{BootOutcome::Serving{false}});
  EXPECT_EQ(f.health(), Health::unhealthy(wire::RestartNotice{7, 4}.healthReason()));
  f.clock += 299;
  EXPECT_FALSE(f.health().isHealthy());
  f.clock += 1;
  EXPECT_TRUE(f.health().isHealthy()) << "the failures are past once it has run five minutes";
  // Any trouble of the store or the grants comes first.
  f.clock = 1000;
  f.reading.set(GrantKind::accessibility, GrantState::unknown);
  f.boot();
  EXPECT_EQ(f.health(), Health::unhealthy("Accessibility not granted"));
}

TEST(Boot, MissingGrantsGateTheBeatButServeTheStore) {
  BootFixture f;
  f.reading.set(GrantKind::screenRecording, GrantState::unknown);
  f.reading.set(GrantKind::accessibility, GrantState::unknown);
  auto run = f.boot();
  EXPECT_EQ(run.outcome, BootOutcome{BootOutcome::Gated{"Screen Recording not granted; Accessibility not granted"}});
  EXPECT_EQ(f.lastRunner->beats, 0);
  // No capture, but the store's upkeep goes on: moments an older store handed over
  // still get their clean text and slices, so they become findable by screen text.
  EXPECT_EQ(f.lastRunner->housekeepings, 1);
  EXPECT_EQ(f.health(), Health::unhealthy("Screen Recording not granted"));
}

// Nothing is captured before the user agreed to the terms, whatever the grants: the
// boot is gated, health and the menu say so, and the gate opens by itself once the
// receipt is there.
TEST(Boot, NothingIsCapturedBeforeTheTermsAreAgreed) {
  BootFixture f;
  f.termsAgreed = false;
  const std::string reason(grants::GrantGate::setupUnfinishedReason);
  auto first = f.boot();
  EXPECT_EQ(first.outcome, BootOutcome{BootOutcome::Gated{reason}});
  EXPECT_EQ(f.lastRunner->beats, 0);
  EXPECT_EQ(f.lastRunner->housekeepings, 1);
  EXPECT_EQ(f.health(), Health::unhealthy(reason));
  f.termsAgreed = true;  // the receipt is written: health reads it live
  EXPECT_TRUE(f.health().isHealthy());
}

// Without a receipt the boot records only over a store whose moments a build from
// before the question captured; a receipt deleted after agreeing, over a store this
// build captured into, gates again.
TEST(Boot, AMissingReceiptRecordsOnlyOverAStoreFromBeforeTheTermsWereAsked) {
  const std::string reason(grants::GrantGate::setupUnfinishedReason);
  struct Case {
    const char* name;
    bool madeByOlderBuild;  // the store was made and captured into by a build that never asked
    bool agreedOnceHere;    // a boot of this build ran over it with the receipt there
    bool holdsMoments;
    bool records;  // what the boot without a receipt must do
  };
  const std::vector<Case> cases{
      {"an older build's store with moments", true, false, true, true},
      {"an older build's store without moments", true, false, false, false},
      {"an older build's store, agreed here, then the receipt deleted", true, true, true, false},
      {"this build's store, agreed, moments captured, then the receipt deleted", false, true, true, false},
      {"this build's store, never agreed", false, false, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    BootFixture f;
    f.termsAgreed = c.madeByOlderBuild ? std::nullopt : std::optional<bool>(false);
    f.boot();  // the store is made
    if (c.agreedOnceHere) {
      f.lastStore.reset();
      f.termsAgreed = true;
      ASSERT_EQ(f.boot().outcome, BootOutcome{BootOutcome::Serving{false}});
    }
    ASSERT_TRUE(f.lastStore);
    if (c.holdsMoments)
      f.lastStore->append(engine::Moment{.id = 1, .at = engine::Instant(10), .app = "Almanac", .title = "notes"});
    f.lastStore.reset();
    f.termsAgreed = false;
    const auto outcome = f.boot().outcome;
    if (c.records) {
      EXPECT_EQ(outcome, BootOutcome{BootOutcome::Serving{false}});
      EXPECT_EQ(f.lastRunner->beats, 1);
      EXPECT_TRUE(f.health().isHealthy());
    } else {
      EXPECT_EQ(outcome, BootOutcome{BootOutcome::Gated{reason}});
      EXPECT_EQ(f.lastRunner->beats, 0);
      EXPECT_EQ(f.health(), Health::unhealthy(reason));
    }
    f.lastStore.reset();
    f.termsAgreed = true;
    EXPECT_EQ(f.boot().outcome, BootOutcome{BootOutcome::Serving{false}}) << "agreed, it records";
  }
}

TEST(Boot, LastingFaultsCountTowardTheGiveUpRuleAndPassingOnesNever) {
  using ms = std::chrono::milliseconds;
  struct Case {
    const char* name;
    StoreKeyError error;
    bool passing;
    const char* cause;
    const char* health;  // while it is waited for
  };
  const Case cases[] = {
      {"no Secret Service yet", StoreKeyError::keychain(StoreKeyError::notAvailableStatus), true,
       "the login keyring cannot be reached (no session bus or no Secret Service yet)",
       "waiting for the login keyring, which cannot be reached yet (no session bus or no Secret Service)"},
      {"a service with no default keyring yet", StoreKeyError::keychain(StoreKeyError::noDefaultKeyringStatus), true,
       "the login keyring is not there yet (the Secret Service answers but has no default keyring to keep the store "
       "key in)",
       "waiting for the login keyring, which is not there yet (the Secret Service has no default keyring to keep the "
       "store key in)"},
      {"every look given up on at its bound", StoreKeyError::keychain(StoreKeyError::noAnswerStatus), true,
       "the login keyring did not answer (a look at it was given up on after 10 s)",
       "waiting for the login keyring, which did not answer (a look at it was given up on after 10 s)"},
      {"keyring failed", StoreKeyError::keychain(-25293), false, "the login keyring failed (status -25293)", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    BootFixture f;
    f.keychain.readError = c.error;
    std::vector<BootOutcome> outcomes;
    for (int i = 0; i < 5; ++i) {
      f.clock += 10;
      f.pauses.clear();
      const auto run = f.boot();
      outcomes.push_back(run.outcome);
      EXPECT_EQ(run.failure, (Boot::Failure{c.cause, c.passing}));
      if (c.passing) {
        // Waited out with growing pauses up to the bound, then restarted uncounted.
        ASSERT_GE(f.pauses.size(), 3u);
        EXPECT_EQ(f.pauses[0], ms(1000));
        EXPECT_EQ(f.pauses[1], ms(2000));
        EXPECT_EQ(f.pauses.back(), Boot::passingLongestWait);
        EXPECT_TRUE(run.journal.empty());
        EXPECT_EQ(f.lastGateway->health(), Health::unhealthy(c.health));
      } else {
        EXPECT_TRUE(f.pauses.empty());
      }
    }
    for (int i = 0; i < 4; ++i)
      EXPECT_EQ(outcomes[i], BootOutcome{BootOutcome::BootFailed{ExitDisposition::restart}}) << i;
    EXPECT_EQ(outcomes[4], BootOutcome{BootOutcome::BootFailed{c.passing ? ExitDisposition::restart
                                                                           : ExitDisposition::giveUp}});
    EXPECT_EQ(mainAction(outcomes[0]).exitStatus, 1);
    EXPECT_FALSE(fs::exists(f.truth));
  }

  BootFixture f;
  for (int i = 0; i < 5; ++i) {
    f.clock += 10;
    f.keychain.readError = StoreKeyError::keychain(-25293);
    if (i == 4) {
      f.keychain.readError.reset();
      f.runnerError = "no display";
    }
    const auto run = f.boot();
    if (i == 4) {
      EXPECT_EQ(run.outcome, BootOutcome{BootOutcome::BootFailed{ExitDisposition::giveUp}});
      EXPECT_EQ(run.failure.cause, "the capture runner could not be built: no display");
      EXPECT_EQ(mainAction(run.outcome).exitStatus, 0);
    }
  }
  f.runnerError.reset();
  // The failed boot had already created the store; this one opens it.
  EXPECT_EQ(f.boot().outcome, BootOutcome{BootOutcome::Serving{false}});
  EXPECT_FALSE(fs::exists(f.root + "/giveup.json"));
}

TEST(Boot, AKeyringThatComesUpLateOrIsUnlockedLateIsWaitedForAndTheBootServes) {
  const StoreKeyError passing[] = {StoreKeyError::keychain(StoreKeyError::notAvailableStatus),
                                   StoreKeyError::keychain(StoreKeyError::noDefaultKeyringStatus),
                                   StoreKeyError::keychain(StoreKeyError::noAnswerStatus),
                                   StoreKeyError::interactionNotAllowed(-25308)};
  for (const auto& error : passing) {
    SCOPED_TRACE(static_cast<int>(error.kind()));
    BootFixture f;
    f.keychain.readError = error;
    std::optional<Health> whileWaiting;
    f.onPause = [&] {
      if (!whileWaiting) whileWaiting = f.health();
      if (f.pauses.size() == 4) f.keychain.readError.reset();
    };
    const auto run = f.boot();
    EXPECT_EQ(run.outcome, BootOutcome{BootOutcome::Serving{true}});
    EXPECT_EQ(f.pauses.size(), 4u);
    EXPECT_TRUE(run.journal.empty());
    ASSERT_TRUE(whileWaiting);
    EXPECT_FALSE(whileWaiting->isHealthy()) << "the wait is said while it lasts";
    EXPECT_TRUE(f.health().isHealthy());
  }
}

// A wait whose cause changes from look to look (looks given up on at their bound, then a
// service with no default keyring, then a locked one) says each cause as it comes, in
// the health the menu shows; the look after the unlock boots, with nothing counted.
TEST(Boot, EachChangeInWhyTheKeyringIsWaitedForIsSaidAndTheLookAfterTheUnlockBoots) {
  const std::optional<StoreKeyError> looks[] = {
      StoreKeyError::keychain(StoreKeyError::noAnswerStatus), StoreKeyError::keychain(StoreKeyError::noAnswerStatus),
      StoreKeyError::keychain(StoreKeyError::noDefaultKeyringStatus), StoreKeyError::interactionNotAllowed(-25308),
      std::nullopt};
  const std::vector<Health> said = {
      Health::unhealthy("waiting for the login keyring, which did not answer (a look at it was given up on after 10 s)"),
      Health::unhealthy("waiting for the login keyring, which did not answer (a look at it was given up on after 10 s)"),
      Health::unhealthy("waiting for the login keyring, which is not there yet (the Secret Service has no default "
                        "keyring to keep the store key in)"),
      Health::unhealthy(std::string(Boot::keyringLockedWait))};
  BootFixture f;
  std::size_t look = 0;
  f.keychain.readError = looks[0];
  std::vector<Health> whileWaiting;
  f.onPause = [&] {
    whileWaiting.push_back(f.health());
    f.keychain.readError = looks[++look];
  };
  const auto run = f.boot();
  EXPECT_EQ(run.outcome, BootOutcome{BootOutcome::Serving{true}});
  EXPECT_EQ(whileWaiting, said);
  EXPECT_TRUE(run.journal.empty());
  EXPECT_TRUE(f.health().isHealthy());
}

// A store key item of the wrong length (a program of the user's overwrote it) is no
// passing wait and no failure a restart mends: the daemon stays up, serving no store,
// and its health says the recovery phrase is the way out and where it is entered;
// nothing is minted, nothing journalled toward giving up.
TEST(Boot, AKeyItemOfTheWrongLengthStaysUpOfferingTheRecoveryPhrase) {
  BootFixture f;
  f.keychain.readError = StoreKeyError::wrongSize(15);
  const auto run = f.boot();
  ASSERT_TRUE(std::holds_alternative<BootOutcome::HardStop>(run.outcome.value));
  const auto said = std::get<BootOutcome::HardStop>(run.outcome.value).reason;
  EXPECT_EQ(said, Boot::keyItemUnreadable(15));
  EXPECT_NE(said.find("enter it in Settings \u203a Recovery"), std::string::npos) << said;
  EXPECT_TRUE(wire::StoreMessage::servesNoStore(said));
  EXPECT_EQ(f.health().unhealthyReason, said);
  EXPECT_TRUE(run.journal.empty());
  EXPECT_EQ(f.keychain.adds, 0);
}

TEST(Boot, ASecondInstanceNeitherBootsNorTouchesTheJournal) {
  BootFixture f;
  FileLock first(f.root + "/daemon.lock");
  ASSERT_TRUE(first.acquire());
  std::ofstream(f.root + "/giveup.json") << "[1]";
  auto run = f.boot();
  EXPECT_EQ(run.outcome, BootOutcome{BootOutcome::NotThisInstance{}});
  EXPECT_EQ(run.journal, std::vector<double>{1});
  EXPECT_EQ(mainAction(run.outcome).exitStatus, 2);
  EXPECT_EQ(f.keychain.adds, 0);
}

// Only a lock another process holds is another instance: a lock file that cannot be
// opened (here a folder in its place; a read-only disk says EROFS, waited out at the
// start) is a failure that names why, never "another instance holds the lock".
TEST(Boot, ALockFileThatCannotBeOpenedIsNoOtherInstance) {
  BootFixture f;
  fs::create_directories(f.root + "/daemon.lock");
  const auto run = f.boot();
  EXPECT_EQ(run.outcome, BootOutcome{BootOutcome::BootFailed{ExitDisposition::restart}});
  EXPECT_EQ(run.failure.cause.rfind("the instance lock file cannot be opened (", 0), 0u) << run.failure.cause;
  EXPECT_EQ(f.keychain.adds, 0);
}

TEST(Boot, NoMeetingPlatformsOrNoSupportFolderFailBeforeTheLock) {
  BootFixture f;
  f.noPlatforms = true;
  EXPECT_EQ(f.boot().outcome, BootOutcome{BootOutcome::BootFailed{ExitDisposition::restart}});
  EXPECT_EQ(f.signals.installs, 0);
  f.noPlatforms = false;
  f.support.fail = true;
  auto run = f.boot();
  EXPECT_EQ(run.outcome, BootOutcome{BootOutcome::BootFailed{ExitDisposition::restart}});
  EXPECT_EQ(run.journal.size(), 2u);
  EXPECT_EQ(f.keychain.adds, 0);
}

TEST(Boot, OpenFileTargetIsCappedAndNeverLowered) {
  EXPECT_EQ(Boot::targetSoftLimit(256, 4096), 4096u);
  EXPECT_EQ(Boot::targetSoftLimit(256, RLIM_INFINITY), 10240u);
  EXPECT_EQ(Boot::targetSoftLimit(12000, RLIM_INFINITY), 12000u);
}

TEST(FileLock, OneHolderPerPathAndReleaseIsHarmless) {
  ::quorvan::testing::TempDir dir;
  const auto path = (dir / "daemon.lock").string();
  FileLock a(path), b(path);
  b.release();
  ASSERT_TRUE(a.acquire());
  EXPECT_EQ(fs::status(path).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_FALSE(b.acquire());
  EXPECT_EQ(b.descriptor(), -1);
  a.release();
  a.release();
  EXPECT_TRUE(b.acquire());
}

// The room check over a real file system: no room below a floor past what it holds,
// room below one it clears; a folder that cannot be asked is not called full.
TEST(Liveness, TellsAFullDiskFromTheRoomLeft) {
  ::quorvan::testing::TempDir dir;
  EXPECT_FALSE(Liveness::hasNoRoom(dir.path().string(), 1));
  EXPECT_TRUE(Liveness::hasNoRoom(dir.path().string(), ~0ull));
  EXPECT_FALSE(Liveness::hasNoRoom((dir / "missing").string(), ~0ull));
}

TEST(Boot, HealthNamesAFullDiskWhileItLasts) {
  BootFixture f;
  ASSERT_EQ(f.boot().outcome, BootOutcome{BootOutcome::Serving{true}});
  EXPECT_TRUE(f.health().isHealthy());
  f.diskFull = true;
  EXPECT_EQ(f.health(), Health::unhealthy(std::string(Liveness::diskFullReason)));
  f.diskFull = false;
  EXPECT_TRUE(f.health().isHealthy()) << "room again: healthy again";
}

// 1:05 PM today, local time: a timed pause's end as the verdict says it.
double today105() {
  std::time_t clockNow = std::time(nullptr);
  std::tm local{};
  localtime_r(&clockNow, &local);
  local.tm_hour = 13;
  local.tm_min = 5;
  local.tm_sec = 0;
  return static_cast<double>(std::mktime(&local));
}

// A salvaged store serves: its note is said as itself, never as the store failing, and
// beside a failure of the store's lanes when there is one.
TEST(Liveness, ASalvageIsSaidAsItselfAndBesideAFailingStore) {
  LivenessState s;
  s.screenRecordingGranted = s.accessibilityGranted = true;
  s.salvaged = "the store was salvaged (…)";
  EXPECT_EQ(Liveness::evaluate(s), Health::unhealthy("the store was salvaged (…)"));
  s.lanesFailing = "search (disk I/O error)";
  EXPECT_EQ(Liveness::evaluate(s), Health::unhealthy("the store fails: search (disk I/O error); the store was salvaged (…)"));
  s.salvaged.reset();
  EXPECT_EQ(Liveness::evaluate(s), Health::unhealthy("the store fails: search (disk I/O error)"));
}

TEST(Liveness, ReportsTheFirstReasonOnly) {
  LivenessState s;
  s.screenRecordingGranted = s.accessibilityGranted = true;
  EXPECT_EQ(Liveness::evaluate(s).line(), "healthy");
  auto t = s;
  t.allStoresOpen = false;
  EXPECT_EQ(Liveness::evaluate(t), Health::unhealthy("a store is not open"));
  t.storesReason = "frames disagree";
  EXPECT_EQ(Liveness::evaluate(t).line(), "unhealthy: frames disagree");
  auto g = s;
  g.screenRecordingGranted = g.accessibilityGranted = false;
  g.truthFileLost = "lost";
  EXPECT_EQ(Liveness::evaluate(g), Health::unhealthy("lost"));
  // A folder replaced under the last daemon is said after a lost store file, before a full disk.
  g.dataFolderReplaced = "its folder went";
  EXPECT_EQ(Liveness::evaluate(g), Health::unhealthy("lost"));
  g.truthFileLost.reset();
  EXPECT_EQ(Liveness::evaluate(g), Health::unhealthy("its folder went"));
  g.dataFolderReplaced.reset();
  g.truthFileLost = "lost";
  // A full disk is said before anything of capture, after a lost store.
  g.diskFull = true;
  EXPECT_EQ(Liveness::evaluate(g), Health::unhealthy("lost"));
  g.truthFileLost.reset();
  EXPECT_EQ(Liveness::evaluate(g), Health::unhealthy(std::string(Liveness::diskFullReason)));
  g.diskFull = false;
  EXPECT_EQ(Liveness::evaluate(g), Health::unhealthy("Screen Recording not granted"));
  g.setupUnfinished = true;
  EXPECT_EQ(Liveness::evaluate(g), Health::unhealthy("Not recording \u2014 finish setting up to start"));
  auto p = s;
  p.paused = true;
  EXPECT_EQ(Liveness::evaluate(p), Health::unhealthy("recording stopped (by you — start it from the menu bar)"));
  p.pausedUntil = today105();
  EXPECT_EQ(Liveness::evaluate(p), Health::unhealthy("recording paused (resumes 1:05 PM)"));
  // Capture held because the rules cannot be read is said before the user's pause.
  p.captureHeld = "nothing is recorded while the rules cannot be read";
  EXPECT_EQ(Liveness::evaluate(p), Health::unhealthy("nothing is recorded while the rules cannot be read"));
  p.captureHeld.reset();
  p.paused = false;
  EXPECT_TRUE(Liveness::evaluate(p).isHealthy());
  // Coming back after failures is the last reason: any other hides it.
  auto r = s;
  r.restartedAfterFailures = "came back";
  EXPECT_EQ(Liveness::evaluate(r), Health::unhealthy("came back"));
  r.distilStalled = "stalled";
  EXPECT_EQ(Liveness::evaluate(r), Health::unhealthy("stalled"));
  r.distilStalled.reset();
  r.paused = true;
  EXPECT_EQ(Liveness::evaluate(r), Health::unhealthy("recording stopped (by you — start it from the menu bar)"));
}

// The pause is never hidden by a reason ranked above it: each such verdict under a
// pause or a Stop carries the pause's words, and health's line says them right after
// the verdict; unpaused, no verdict carries them, and a verdict that is the pause
// itself (or one ranked below it, which the pause hides) says it once.
TEST(Liveness, APauseIsSaidWhateverVerdictRanksAboveIt) {
  LivenessState well;
  well.screenRecordingGranted = well.accessibilityGranted = true;
  const std::string stop = "recording stopped (by you \u2014 start it from the menu bar)";
  const double at105 = today105();
  const std::string timed = "recording paused (resumes 1:05 PM)";
  struct Higher {
    const char* name;
    std::function<void(LivenessState&)> make;
    std::string verdict;
  };
  const std::vector<Higher> higher = {
      {"setup unfinished", [](LivenessState& s) { s.setupUnfinished = true; },
       std::string(grants::GrantGate::setupUnfinishedReason)},
      {"Screen Recording missing", [](LivenessState& s) { s.screenRecordingGranted = false; }, "Screen Recording not granted"},
      {"Accessibility missing", [](LivenessState& s) { s.accessibilityGranted = false; }, "Accessibility not granted"},
      {"a rule row unreadable",
       [](LivenessState& s) { s.captureHeld = "nothing is recorded while a rule of what never to record cannot be read"; },
       "nothing is recorded while a rule of what never to record cannot be read"},
      {"a store not open", [](LivenessState& s) { s.allStoresOpen = false; }, "a store is not open"},
      {"the disk full", [](LivenessState& s) { s.diskFull = true; }, std::string(Liveness::diskFullReason)},
      {"a lane failing", [](LivenessState& s) { s.lanesFailing = "search (busy)"; }, "the store fails: search (busy)"},
  };
  for (const auto& h : higher) {
    for (const auto& [paused, until, words] :
         std::vector<std::tuple<bool, std::optional<double>, std::optional<std::string>>>{
             {true, std::nullopt, stop}, {true, at105, timed}, {false, std::nullopt, std::nullopt}, {false, at105, std::nullopt}}) {
      SCOPED_TRACE(std::string(h.name) + (paused ? (until ? ", paused" : ", stopped") : ", not paused"));
      LivenessState s = well;
      h.make(s);
      s.paused = paused;
      s.pausedUntil = until;
      const Health verdict = Liveness::evaluate(s);
      EXPECT_EQ(verdict.unhealthyReason, h.verdict);
      EXPECT_EQ(verdict.pauseNote, words);
      GatewayRead read;
      read.healthFacts = [verdict] { return verdict; };
      const auto* line = read.health().as<wire::reply::Text>();
      ASSERT_NE(line, nullptr);
      const std::string lead = "unhealthy: " + h.verdict;
      EXPECT_TRUE(line->value.starts_with(words ? lead + " \u00b7 " + *words : lead)) << line->value;
      if (!words) {
        EXPECT_EQ(line->value.find("recording paused (resumes"), std::string::npos) << line->value;
      }
    }
  }
  // The verdict is the pause: said once, as the verdict. A reason ranked below it stays
  // hidden by it, as ever.
  for (const bool stalled : {false, true}) {
    LivenessState s = well;
    s.paused = true;
    s.pausedUntil = at105;
    if (stalled) s.distilStalled = "distillation stalled";
    const Health verdict = Liveness::evaluate(s);
    EXPECT_EQ(verdict.unhealthyReason, timed);
    EXPECT_EQ(verdict.pauseNote, std::nullopt);
  }
  EXPECT_EQ(Liveness::evaluate(well).pauseNote, std::nullopt);
}

}  // namespace
}  // namespace quorvan::daemon

namespace quorvan::daemon {
namespace {

TEST(PenWorkBootSweep, RemovesLeftoversUnlessAPeerHoldsTheLock) {
  ::quorvan::testing::TempDir dir;
  const auto frames = (dir / "frames").string();
  const auto work = dir / "pen" / "work";
  FileLock guard((dir / "daemon.lock").string());
  EXPECT_EQ(PenWorkBootSweep::run(frames, guard), (PenWorkBootSweep::Outcome{0, true, false}));

  fs::create_directories(work / "meeting-a");
  std::ofstream(work / "meeting-a" / "chunk.wav") << "x";
  std::ofstream(work / "loose.wav") << "y";
  FileLock peer((dir / "daemon.lock").string());
  ASSERT_TRUE(peer.acquire());
  auto held = PenWorkBootSweep::run(frames, guard);
  EXPECT_EQ(held, (PenWorkBootSweep::Outcome{0, false, true}));
  EXPECT_EQ(held.banner(), std::nullopt);
  EXPECT_TRUE(fs::exists(work / "loose.wav"));
  peer.release();

  auto swept = PenWorkBootSweep::run(frames, guard);
  EXPECT_EQ(swept, (PenWorkBootSweep::Outcome{2, false, false}));
  EXPECT_EQ(swept.banner()->rfind("PEN WORK SWEEP — removed 2 leftover file(s)", 0), 0u);
  EXPECT_TRUE(fs::is_empty(work));
  EXPECT_TRUE(guard.acquire());  // released after the sweep
}

TEST(BootBanner, OutcomesAndUpdateLines) {
  EXPECT_EQ(BootBanner::line(BootOutcome{BootOutcome::Serving{true}}, "RELEASE"),
            "quorvan: boot → SERVING · RELEASE · both grants · store open · NEW EMPTY STORE CREATED");
  {
    const Boot::Failure lasting{"the gateway could not be built: taken", false};
    const Boot::Failure passing{"the login keyring cannot be reached", true};
    const BootOutcome::BootFailed restart{ExitDisposition::restart}, giveUp{ExitDisposition::giveUp};
    EXPECT_EQ(BootBanner::failed(restart, passing, "RELEASE"),
              "quorvan: boot → FAILED · RELEASE · the login keyring cannot be reached · it passes by itself: "
              "restarting, not counted toward giving up");
    EXPECT_EQ(BootBanner::failed(restart, lasting, "RELEASE"),
              "quorvan: boot → FAILED · RELEASE · the gateway could not be built: taken · restarting (5 such "
              "failures within 5 minutes give up)");
    EXPECT_EQ(BootBanner::failed(giveUp, lasting, "RELEASE"),
              "quorvan: boot → FAILED · RELEASE · the gateway could not be built: taken · GIVING UP: the boot "
              "failed 5 times within 5 minutes; start Quorvan again once this is mended");
    EXPECT_EQ(BootBanner::gaveUp(lasting, "/home/u/.local/state/Quorvan/Logs/quorvan.log"),
              "it gave up starting after failing 5 times within 5 minutes, last because the gateway could not be "
              "built: taken; mend that, then start Quorvan again (its log: "
              "/home/u/.local/state/Quorvan/Logs/quorvan.log)");
  }
  EXPECT_EQ(BootBanner::openFiles(std::make_pair(256u, 10240u)), "quorvan: open files → soft limit 256 → 10240");
  EXPECT_EQ(BootBanner::openFiles(std::make_pair(10240u, 10240u)),
            "quorvan: open files → soft limit already 10240 · nothing to raise");
  EXPECT_EQ(BootBanner::foreignTeam("T1", std::nullopt, "RELEASE").find("signed by no team,") != std::string::npos, true);

  EXPECT_EQ(UpdateLog::line("a\nb\tc"), "quorvan: update: a b c");
  EXPECT_EQ(UpdateLog::line(""), "quorvan: update: ");
  EXPECT_EQ(UpdateLog::line(std::string(500, 'x')), "quorvan: update: " + std::string(500, 'x'));
  EXPECT_EQ(UpdateLog::line(std::string(501, 'x')), "quorvan: update: " + std::string(500, 'x') + "…");
  // A two-byte scalar that would cross 500 bytes is dropped whole.
  EXPECT_EQ(UpdateLog::line(std::string(499, 'x') + "é"), "quorvan: update: " + std::string(499, 'x') + "…");
  EXPECT_EQ(UpdateLog::line("a\u2028b"), "quorvan: update: a b");
}

}  // namespace
}  // namespace quorvan::daemon

namespace quorvan::daemon {
namespace {

// The data folder is known by what it is, not by its name: the same folder is still
// the one served; one removed, renamed away, replaced by a new folder or by a file is not.
TEST(FolderIdentity, TellsTheServedFolderFromOneInItsPlace) {
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> change;
    bool same;
  };
  const Case cases[] = {
      {"left alone", [](const fs::path&) {}, true},
      {"a file written inside", [](const fs::path& p) { std::ofstream(p / "data.db") << "x"; }, true},
      {"removed", [](const fs::path& p) { fs::remove_all(p); }, false},
      {"renamed away", [](const fs::path& p) { fs::rename(p, p.string() + ".old"); }, false},
      {"replaced by a new folder",
       [](const fs::path& p) {
         fs::remove_all(p);
         fs::create_directories(p);
       },
       false},
      {"replaced by a file",
       [](const fs::path& p) {
         fs::remove_all(p);
         std::ofstream(p) << "x";
       },
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ::quorvan::testing::TempDir dir;
    const fs::path folder = dir / "Quorvan";
    fs::create_directories(folder);
    const auto served = FolderIdentity::of(folder.string());
    ASSERT_TRUE(served);
    c.change(folder);
    EXPECT_EQ(served->isAt(folder.string()), c.same);
  }
  EXPECT_FALSE(FolderIdentity::of("/nonexistent/Quorvan"));
}

// A store open in the served folder: `rm -rf` unlinks its database and write-ahead log
// before it removes the folder, and a write committed meanwhile lands in a file nobody
// can reach again. The check made before each acknowledged write tells that from the
// store's own work: commits, a checkpoint that empties the log, and settings, which all
// keep the same files.
TEST(FolderIdentity, TellsAStoreWhoseFilesWereUnlinkedFromOneThatOnlyWrote) {
  struct Case {
    const char* name;
    std::function<void(store::EncryptedDataStore&, const fs::path&)> change;
    bool same;
  };
  const Case cases[] = {
      {"left alone", [](store::EncryptedDataStore&, const fs::path&) {}, true},
      {"written to",
       [](store::EncryptedDataStore& s, const fs::path&) {
         for (int i = 0; i < 50; ++i) s.putSetting("k" + std::to_string(i), std::string(2000, 'x'));
       },
       true},
      {"its log folded into the file and emptied",
       [](store::EncryptedDataStore& s, const fs::path&) {
         s.putSetting("k", "v");
         s.foldLog(store::EncryptedDataStore::LogFold::truncate);
         s.putSetting("k", "w");
       },
       true},
      {"its database unlinked, the folder still there",
       [](store::EncryptedDataStore&, const fs::path& p) { fs::remove(p / "data.db"); }, false},
      {"its write-ahead log unlinked, the folder still there",
       [](store::EncryptedDataStore&, const fs::path& p) { fs::remove(p / "data.db-wal"); }, false},
      {"its database replaced by a copy",
       [](store::EncryptedDataStore&, const fs::path& p) {
         fs::copy_file(p / "data.db", p / "copy.db");
         fs::rename(p / "copy.db", p / "data.db");
       },
       false},
      {"the folder removed", [](store::EncryptedDataStore&, const fs::path& p) { fs::remove_all(p); }, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ::quorvan::testing::TempDir dir;
    const fs::path folder = dir / "Quorvan";
    fs::create_directories(folder);
    store::EncryptedDataStore s((folder / "data.db").string(), (folder / "frames").string(),
                                std::string("test passphrase"));
    s.putSetting("opened", "yes");
    ASSERT_TRUE(fs::exists(folder / "data.db-wal"));
    const auto served = FolderIdentity::of(folder.string(), {"data.db", "data.db-wal"});
    ASSERT_TRUE(served);
    c.change(s, folder);
    EXPECT_EQ(served->isAt(folder.string()), c.same);
  }
}

}  // namespace
}  // namespace quorvan::daemon
