// The check the app that migrated a store makes before calling the migration done, asked
// of the daemon's real assembled gateway: a daemon that names its build but refuses its
// store, or never opened it, is not serving; one that reads its store is.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "Fixtures/TempDir.h"
#include "QuorvanDaemon/Gateway/Assembly/GatewayAssembly.h"
#include "QuorvanDaemon/StoreDoor.h"
#include "QuorvanEngineStore/EncryptedDataStore.h"
#include "QuorvanUpdate/MigrationDance.h"
#include "QuorvanWire/QuorvanClient.h"

using namespace quorvan;
using namespace quorvan::daemon;
using namespace std::chrono_literals;

TEST(StoreServing, OnlyADaemonReadingItsStoreServesIt) {
  quorvan::testing::TempDir dir;
  auto store = std::make_shared<store::EncryptedDataStore>((dir / "truth.db").string(), (dir / "frames").string(),
                                                           std::string("serve check"));
  GatewayWiring wiring;
  wiring.daemonBuild = "0.1.7";
  wiring.dotRoot = (dir / ".quorvan").string();
  wiring.dotAnchor = dir.path().string();
  const auto storeless = [&](const StoreDisposition& d) {
    const std::string reason = d.healthReason().value();
    return makeGateway(nullptr, [reason] { return Health::unhealthy(reason); }, wiring);
  };
  struct Case {
    const char* name;
    std::shared_ptr<AssembledGateway> gateway;
    std::string asked;
    std::optional<std::string> refusal;  // a part of what the check says; none: it serves
  };
  const Case cases[] = {
      // Kept: a daemon over its open store, even an unhealthy one (a grant missing is not
      // a store it cannot serve).
      {"serves its store", makeGateway(store, [] { return Health::unhealthy("a grant is missing"); }, wiring), "0.1.7",
       std::nullopt},
      // Stopped: up and naming its build, yet without the store.
      {"waits for a migration", storeless(StoreDisposition{StoreDisposition::Unreadable{"old format", false, true}}),
       "0.1.7", std::string(StoreDisposition::migrationOwedReason)},
      {"store did not open", storeless(StoreDisposition{StoreDisposition::Unreadable{"file is not a database"}}),
       "0.1.7", std::string("reads unavailable \u2014 the store did not open")},
      {"disk full", storeless(StoreDisposition{StoreDisposition::Unreadable{"x", true}}), "0.1.7",
       std::string("reads unavailable \u2014 the disk is full")},
      // Stopped: a daemon of another build, store or not.
      {"another build", makeGateway(store, [] { return Health::healthy(); }, wiring), "0.1.8",
       std::string("it is build 0.1.7, not 0.1.8")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    wire::InProcessClient client(c.gateway);
    const auto said = update::StoreServing::notServedBy(client, c.asked, 0s);
    ASSERT_EQ(said.has_value(), c.refusal.has_value()) << said.value_or("(serves)");
    if (said) {
      EXPECT_NE(said->find(*c.refusal), std::string::npos) << *said;
    }
  }
}

// The probe's own reply table: the store's answers (the moment, or no such moment) are
// served; every other failure is not.
TEST(StoreServing, TheProbesRepliesThatComeFromTheStore) {
  using R = wire::GatewayResponse;
  struct Case {
    R reply;
    bool served;
  };
  const Case cases[] = {
      {R::text("# moment 0 \u2014 2026-12-28 10:00"), true},
      {R::failure("no moment 0"), true},
      {R::failure("no moment 1"), false},
      {R::failure("reads unavailable \u2014 the store did not open"), false},
      {R::failure("moment_get failed: database disk image is malformed"), false},
      {R::failure(""), false},
      {R{wire::reply::Flag{{true}}}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(R::payload(c.reply));
    EXPECT_EQ(!update::StoreServing::refusal(c.reply).has_value(), c.served);
  }
}
