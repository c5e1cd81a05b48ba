// The boot over the live key custody: a real gnome-keyring (run under
// scripts/test-desktop), a real encrypted store and the real instance lock in a
// temporary folder. Afterwards nothing the boot wrote may hold the key or its phrase.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "Fixtures/ClaimingPlatform.h"
#include "Fixtures/TempDir.h"
#include "Platforms/Linux/KeyringLinux/SecretServiceKeyring.h"
#include "QuorvanDaemon/Boot.h"
#include "QuorvanDaemon/BootBanner.h"
#include "QuorvanDaemon/FileLock.h"
#include "QuorvanDaemon/RecoveryPhrase.h"
#include "QuorvanEngine/MeetingPlatform/MeetingPlatformRegistry.h"
#include "QuorvanEngine/Trace.h"
#include "QuorvanEngineStore/EncryptedDataStore.h"
#include "QuorvanWire/QuorvanClient.h"

namespace quorvan::daemon::linux_live {
namespace {

using keyring::linux_live::SecretServiceKeyring;

namespace fs = std::filesystem;

struct NoSignals final : SignalTrap {
  void install(std::function<void()>) override {}
};
struct Runner final : BootRunner {
  void startBeat() override {}
  void stop() override {}
  std::optional<double> lastWriteAt() override { return std::nullopt; }
};
struct Gateway final : wire::Gateway {
  wire::GatewayResponse handle(const wire::GatewayRequest&) override { return wire::reply::Ok{}; }
};
struct Door final : BootDoor {
  void claim(std::shared_ptr<wire::Gateway>) override {}
};

struct LiveDaemon {
  std::string root;
  std::string account;
  std::string lockFile;
  std::ostringstream log;  // what the entry would print
  StoreHandle lastStore;

  BootOutcome boot(FileLock& lock) {
    SecretServiceKeyring keychain("Quorvan store key", account, lockFile);
    StoreDoor door(root + "/data.db", root + "/frames", keychain, true);
    StoreKeyHolder holder(door.key());
    NoSignals signals;
    SupportDirLive support(root);
    grants::MockGrantReading reading = grants::MockGrantReading::granting(
        {grants::GrantKind::screenRecording, grants::GrantKind::accessibility});
    Door claimDoor;
    FileGiveUpJournal journal(root + "/giveup.json");
    engine::MeetingPlatformRegistry platforms;
    Boot b{signals,
           support,
           lock,
           holder,
           [&] { return door.storePresence(); },
           [&](const std::optional<std::string>& p) { return door.open(p); },
           [&](const std::optional<std::string>& p) { return door.unreadableSidecars(p); },
           grants::GrantGate(reading),
           [&](const StoreHandle& s) -> std::shared_ptr<BootRunner> {
             lastStore = s;
             return std::make_shared<Runner>();
           },
           [](const StoreHandle&) {},
           [](const StoreHandle&, HealthAnswer) -> std::shared_ptr<wire::Gateway> { return std::make_shared<Gateway>(); },
           claimDoor,
           journal,
           GiveUpPolicy{5, 300},
           [] { return 1000.0; },
           platforms,
           {std::make_shared<::quorvan::testing::ClaimingPlatform>("zoom", [](const auto&) { return false; })},
           [] { return false; },
           [] { return std::optional<double>(); },
           [] {},
           std::nullopt};
    auto outcome = b.run();
    log << BootBanner::line(outcome, buildMarker) << '\n';
    return outcome;
  }
};

TEST(LiveBoot, CreatesItsStoreWithAKeyInTheKeyringKeepsItsDataAndNeverWritesTheKey) {
  if (std::getenv("QUORVAN_TEST_KEYRING") == nullptr)
    GTEST_SKIP() << "no Secret Service: run under scripts/test-desktop to test the live boot";
  ::quorvan::testing::TempDir dir;
  LiveDaemon daemon{(dir / "Quorvan").string(), "store-" + std::to_string(::getpid()), (dir / "add.lock").string(), {}, {}};
  // Trace everything the boot says, into a file under the test folder.
  const std::string tracePath = (dir / "trace.log").string();
  engine::Trace::redirect(tracePath, (dir / "daemon.log").string());
  engine::Trace::setEnabled(true);
  // Off again however the test ends, so the tests after it trace nothing here.
  struct TraceOff {
    ~TraceOff() { engine::Trace::setEnabled(false); }
  } traceOff;

  {
    FileLock lock(daemon.root + "/daemon.lock");
    ASSERT_EQ(daemon.boot(lock), BootOutcome{BootOutcome::Serving{true}});
    ASSERT_TRUE(daemon.lastStore);
    daemon.lastStore->putSetting("survives", "a restart");
    // Diagnostic logging on, so that the next boot writes its trace lines too.
    daemon.lastStore->putSetting(std::string(engine::Trace::settingsKey), "true");
    // A second instance while the first holds the lock.
    FileLock second(daemon.root + "/daemon.lock");
    EXPECT_EQ(daemon.boot(second), BootOutcome{BootOutcome::NotThisInstance{}});
    daemon.lastStore.reset();
  }
  {
    FileLock lock(daemon.root + "/daemon.lock");
    ASSERT_EQ(daemon.boot(lock), BootOutcome{BootOutcome::Serving{false}});
    ASSERT_TRUE(daemon.lastStore);
    EXPECT_EQ(daemon.lastStore->setting("survives"), "a restart");
    daemon.lastStore.reset();
  }
  {
    std::ifstream in(tracePath);
    std::string trace((std::istreambuf_iterator<char>(in)), {});
    EXPECT_NE(trace.find("SERVING"), std::string::npos) << "the boot wrote no trace to search";
  }
  engine::Trace::setEnabled(false);

  SecretServiceKeyring keychain("Quorvan store key", daemon.account, daemon.lockFile);
  const auto raw = keychain.read();
  ASSERT_TRUE(raw);
  const std::string hex = RecoveryPhrase::passphrase(*raw);
  std::vector<std::string> needles{hex, *raw};
  std::string phrase;
  for (const auto& w : RecoveryPhrase::words(*raw)) phrase += (phrase.empty() ? "" : " ") + w;
  needles.push_back(phrase);
  std::string upper = hex;
  for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  needles.push_back(upper);

  std::vector<std::pair<std::string, std::string>> written{{"banners", daemon.log.str()}};
  for (const auto& e : fs::recursive_directory_iterator(dir.path()))
    if (e.is_regular_file()) {
      std::ifstream in(e.path(), std::ios::binary);
      written.emplace_back(e.path().string(), std::string(std::istreambuf_iterator<char>(in), {}));
    }
  // The argument list of this process.
  {
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    written.emplace_back("cmdline", std::string(std::istreambuf_iterator<char>(in), {}));
  }
  for (const auto& [name, content] : written)
    for (const auto& needle : needles) EXPECT_EQ(content.find(needle), std::string::npos) << name << " holds the key";
}

}  // namespace
}  // namespace quorvan::daemon::linux_live
