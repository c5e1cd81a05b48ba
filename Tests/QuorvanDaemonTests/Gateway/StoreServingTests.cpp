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
#include "QuorvanEngineStore/UnreadableRows.h"
#include "QuorvanSQL/Connection.h"
#include "QuorvanSQL/DatabaseWriter.h"
#include "QuorvanUpdate/MigrationDance.h"
#include "QuorvanWire/ContractReplies.h"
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
  // A store an old build left with a memory whose time is a word: its other memories,
  // its moments and its search are still served.
  auto oddNote = std::make_shared<store::EncryptedDataStore>((dir / "odd.db").string(), (dir / "odd-frames").string(),
                                                             std::string("serve check"));
  oddNote->db().write([](sql::Connection& c) {
    c.execute("INSERT INTO note (text, why, writer, created_at, kind, path) VALUES ('kept memory', 'why', 'claude', "
              "1786000000, 'note', '/'), ('odd memory', 'why', 'claude', 'now', 'note', '/')");
  });
  // One whose moments are served and whose memories are not (their table gone under it).
  auto noNotes = std::make_shared<store::EncryptedDataStore>((dir / "bare.db").string(), (dir / "bare-frames").string(),
                                                             std::string("serve check"));
  noNotes->db().write([](sql::Connection& c) { c.execute("DROP TABLE note"); });
  const auto settled = [](std::shared_ptr<AssembledGateway> g) {
    g->settle(30);
    return g;
  };
  const Case cases[] = {
      // Kept: a daemon over its open store, even an unhealthy one (a grant missing is not
      // a store it cannot serve).
      {"serves its store", settled(makeGateway(store, [] { return Health::unhealthy("a grant is missing"); }, wiring)),
       "0.1.7", std::nullopt},
      {"serves a store with an unreadable memory", settled(makeGateway(oddNote, [] { return Health::healthy(); }, wiring)),
       "0.1.7", std::nullopt},
      // Stopped: moments answer, the user's memories and search do not.
      {"serves moments but not memories", settled(makeGateway(noNotes, [] { return Health::healthy(); }, wiring)),
       "0.1.7", std::string("the memories of a type could not be read: ")},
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
  // The unreadable memory was noted; the next test's health starts afresh.
  store::UnreadableRows::forget();
}

// Each read of the check takes the store's answers, "none" among them, and nothing else:
// a failure, a search index that is not ready, an answer of another kind.
TEST(StoreServing, EachReadTakesOnlyAnAnswerFromTheStore) {
  using R = wire::GatewayResponse;
  wire::TextBrowseAnswer ready;
  ready.ready = true;
  struct Case {
    std::size_t probe;
    R reply;
    bool served;
  };
  const Case cases[] = {
      {1, R{wire::reply::KindCards{"/", {}}}, true},
      {1, R::failure("read failed: could not decode column \"created_at\": a text is not a real"), false},
      {1, R::text("memories"), false},
      {2, R{wire::reply::Cards{{}}}, true},
      {2, R::text("Not recording yet"), true},
      {2, R::failure("read failed: could not decode column \"created_at\""), false},
      {3, R{wire::reply::TextBrowse{{ready}}}, true},
      {3, R{wire::reply::TextBrowse{{wire::TextBrowseAnswer::warming()}}}, false},
      {3, R::failure("reads unavailable"), false},
      {4, R{wire::reply::ModBoard{{}}}, true},
      {4, R{wire::reply::Unimplemented{"mod_board"}}, true},
      {4, R::failure("failed: bad reply"), false},
  };
  const auto& probes = update::StoreServing::probes();
  ASSERT_EQ(probes.size(), 5u);
  for (const auto& c : cases) {
    SCOPED_TRACE(probes[c.probe].what + ": " + R::payload(c.reply));
    EXPECT_EQ(!update::StoreServing::refusal(c.probe, c.reply).has_value(), c.served);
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
