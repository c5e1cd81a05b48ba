#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>

#include "Fixtures/TempDir.h"
#include "Migrations/Ledger.h"
#include "Migrations/Roster.h"
#include "MigrationsTests/OldStores.h"
#include "QuorvanFoundations/Sha256.h"
#include "QuorvanMenuApp/LiveMigrationDance.h"
#include "QuorvanSQL/DatabaseQueue.h"

namespace quorvan::migrations {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// A build folder holding the real migrator and a manifest, signed by a fresh key, that
// lists it: what the menu app proves before it runs the migrator.
void stageBuild(const fs::path& root) {
  fs::create_directories(root / "libexec/quorvan");
  fs::create_directories(root / "share/quorvan");
  const auto migrator = root / "libexec/quorvan/quorvan-migrator";
  fs::copy_file(QUORVAN_MIGRATOR_BINARY, migrator);
  const auto body = nlohmann::json{{"executables",
                                    {{{"identifier", "dev.quorvan.quorvan.quorvan-migrator"},
                                      {"sha256", engine::Sha256::fileHex(migrator.string())}}}}}
                        .dump();
  EVP_PKEY* key = nullptr;
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr);
  EVP_PKEY_keygen_init(ctx);
  EVP_PKEY_keygen(ctx, &key);
  unsigned char pub[32], sig[64];
  size_t n = 32, s = 64;
  EVP_PKEY_get_raw_public_key(key, pub, &n);
  EVP_MD_CTX* md = EVP_MD_CTX_new();
  EVP_DigestSignInit(md, nullptr, nullptr, nullptr, key);
  EVP_DigestSign(md, sig, &s, reinterpret_cast<const unsigned char*>(body.data()), body.size());
  EVP_MD_CTX_free(md);
  EVP_PKEY_free(key);
  EVP_PKEY_CTX_free(ctx);
  testing::writeFile(root / "share/quorvan/manifest.json",
                     nlohmann::json{{"body", body}, {"signature", engine::Sha256::toHex(sig, 64)}}.dump());
  testing::writeFile(root / "share/quorvan/manifest.pub", engine::Sha256::toHex(pub, 32) + "\n");
}

// The daemon's side of the key hand-off: one pipe per leg, each holding the key.
std::shared_ptr<update::KeyLease> legsOf(const std::string& key, int legs) {
  std::vector<int> reads;
  for (int i = 0; i < legs; ++i) {
    int p[2];
    if (::pipe(p) != 0) return nullptr;
    EXPECT_EQ(::write(p[1], key.data(), key.size()), static_cast<ssize_t>(key.size()));
    ::close(p[1]);
    reads.push_back(p[0]);
  }
  return std::make_shared<menu::DescriptorLease>(reads);
}

TEST(MigrationDanceRealRun, AStoreWithAPendingStepIsMigratedBehindItsBackupAndServedAgain) {
  TempDir dir;
  const auto support = dir / "support";
  fs::create_directories(support);
  const auto store = (support / "data.db").string();
  testing::makeCurrentStore(store, "right key");
  testing::openStore(store, "right key")->write([](sql::Connection& c) {
    c.execute("INSERT INTO note (text, why, writer, created_at) VALUES ('a memory about the dance', 't', 't', 1786000000)");
    c.execute("UPDATE note_fts_data SET block = X'0C05' WHERE id = 1");
    // This computer's clock two days (less a minute) behind the store's newest moment.
    const double now = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    c.execute("UPDATE moment SET at = ? - (SELECT MAX(id) FROM moment) * 60.0 + id * 60.0", {now + 2 * 86400.0 - 60.0});
  });
  const auto notes = testing::countRows(store, "right key", "note");
  stageBuild(dir / "build");

  bool daemonUp = true;
  std::vector<std::string> said;
  menu::LiveMigrationDance::Seams seams;
  seams.buildRoot = (dir / "build").string();
  seams.support = support.string();
  seams.meeting = std::make_shared<update::MockMeetingReporter>(update::MeetingReading::clear);
  seams.say = [&](const std::string& l) { said.push_back(l); };
  seams.serves = [&](std::chrono::seconds) { return daemonUp; };
  seams.servesStore = [&](std::chrono::seconds) -> std::optional<std::string> {
    if (daemonUp) return std::nullopt;
    return std::string("not answering");
  };
  seams.stopService = [&] {
    daemonUp = false;
    return true;
  };
  seams.startService = [&] {
    // The daemon refuses a store under a migration latch.
    daemonUp = !fs::exists(store + ".migration-in-progress");
    return daemonUp;
  };
  seams.keys = [](int legs) { return legsOf("right key", legs); };
  auto live = std::make_shared<menu::LiveMigrationDance>(seams);
  update::MigrationDance dance(live, store, support.string(), store + ".migrate.1.log", [] { return "t"; });

  const auto result = dance.migrateInstalled("88");
  ASSERT_TRUE(std::holds_alternative<update::MigrationVerdict::Green>(result.verdict))
      << ::testing::PrintToString(said);
  ASSERT_TRUE(result.pending);
  EXPECT_GE(*result.pending, 1);
  EXPECT_TRUE(result.serving);
  EXPECT_TRUE(daemonUp);
  EXPECT_FALSE(fs::exists(store + ".migration-in-progress"));
  EXPECT_EQ(testing::countRows(store, "right key", "note"), notes);
  EXPECT_EQ(testing::countRows(store, "right key", "migration"), static_cast<std::int64_t>(Roster::all().size()));
  bool backup = false;
  for (const auto& e : fs::directory_iterator(support)) backup |= e.path().filename().string().find(".pre-migration.") != std::string::npos;
  EXPECT_TRUE(backup);
  EXPECT_TRUE(live->lastPlanMs());
  // The migrator's CLOCK line, as the menu says it after this launch.
  ASSERT_TRUE(result.clockBehind) << ::testing::PrintToString(said);
  EXPECT_TRUE(result.clockBehind->starts_with("This computer's clock is 2 days behind your memories"))
      << *result.clockBehind;

  // Once migrated, a second dance finds nothing pending and never stops the daemon.
  update::MigrationDance again(live, store, support.string(), store + ".migrate.2.log", [] { return "t"; });
  const auto second = again.migrateInstalled("88");
  EXPECT_TRUE(std::holds_alternative<update::MigrationVerdict::Green>(second.verdict));
  EXPECT_EQ(second.pending, 0);
  EXPECT_FALSE(second.clockBehind) << "nothing was applied, so nothing new is said";
}

TEST(MigrationDanceRealRun, AMigratorTheManifestDoesNotListIsNeverRun) {
  TempDir dir;
  stageBuild(dir / "build");
  testing::writeFile(dir / "build/libexec/quorvan/quorvan-migrator", "#!/bin/sh\nexit 0\n");
  fs::permissions(dir / "build/libexec/quorvan/quorvan-migrator", fs::perms::owner_all);
  menu::LiveMigrationDance::Seams seams;
  seams.buildRoot = (dir / "build").string();
  menu::LiveMigrationDance live(seams);
  const auto located = live.installedMigrator();
  EXPECT_EQ(located.migrator, std::nullopt);
  ASSERT_EQ(located.refusals.size(), 1u);
  EXPECT_EQ(located.refusals[0].kind, update::InstalledMigrator::Refusal::Kind::notInManifest);
  fs::remove(dir / "build/share/quorvan/manifest.json");
  EXPECT_EQ(live.installedMigrator().refusals.at(0).kind, update::InstalledMigrator::Refusal::Kind::noManifest);
}

}  // namespace
}  // namespace quorvan::migrations
