// The built daemon serving its gateway, run as a child from a temporary install root
// whose manifest is signed in the test, with its folders in a temporary home and, in
// a production build, its key in the test desktop's keyring: a memory written and read back through the client
// kit, SIGTERM and the control door's quit ending it, a store that will not open, and
// a client the manifest does not list.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "DaemonLinuxTests/InstalledDaemon.h"
#include "QuorvanDaemonTests/ManifestSigning.h"
#include "Fixtures/MemoryWrite.h"
#include "Fixtures/TempDir.h"
#include "QuorvanDaemon/IdRecord.h"
#include "QuorvanEngineStore/MigrationLatch.h"
#include "QuorvanFoundations/ProcessStart.h"
#include "QuorvanDaemon/Liveness.h"
#include "QuorvanDaemon/TermsHold.h"
#include "QuorvanEngine/Profile/Profile.h"
#include "QuorvanFoundations/Sha256.h"
#include "QuorvanKit/MarkerFiles.h"
#include "QuorvanKit/StopRecord.h"
#include "QuorvanKit/XPCClient.h"
#include "QuorvanTransport/GatewayWire.h"
#include "QuorvanWire/ShutdownReason.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace quorvan;
using quorvan::testing::InstalledDaemon;
using quorvan::testing::keyCustodyReady;

std::string text(const wire::GatewayResponse& r) {
  const auto* t = r.as<wire::reply::Text>();
  return t ? t->value : "<" + wire::GatewayResponse::payload(r) + ">";
}

wire::NotesRequest::Write memory(std::string text) { return quorvan::testing::memoryWrite(std::move(text)); }

// The memory id a "Saved m:N under …" answer hands out; 0 for any other answer.
std::int64_t savedId(const std::string& saved) {
  if (saved.rfind("Saved m:", 0) != 0) return 0;
  return std::stoll(saved.substr(8));
}

// What the store made in the place of a lost folder answers a memory before its setup.
constexpr std::string_view notFiledBeforeSetup = "no memory is filed into it until setup is finished here";

}  // namespace

TEST(DaemonServing, AMemoryRoundTripsAndSigtermRemovesTheSocket) {
  if (quorvan::testing::clientOverAdmissionBound()) GTEST_SKIP() << quorvan::testing::kOverAdmissionBound;
  if (!keyCustodyReady()) GTEST_SKIP() << "no Secret Service: run under scripts/test-desktop to serve a real store";
  InstalledDaemon d;
  d.start();
  ASSERT_TRUE(d.serving()) << d.output();
  auto client = d.client();
  const auto saved = text(client->send(wire::NotesRequest{memory("the release train leaves on thursdays")}));
  ASSERT_EQ(saved.rfind("Saved ", 0), 0u) << saved << "\n" << d.output();
  const auto id = saved.substr(saved.find("m:"), saved.find(" under") - saved.find("m:"));
  const auto grabbed = client->send(wire::ReadRequest{wire::ReadRequest::Grab{id}});
  const auto* thing = grabbed.as<wire::reply::Thing>();
  ASSERT_TRUE(thing && thing->value) << wire::GatewayResponse::payload(grabbed);
  EXPECT_EQ(thing->value->snippet, "the release train leaves on thursdays");
  EXPECT_NE(text(client->send(wire::ReadRequest{wire::ReadRequest::Health{}})).find("healthy"), std::string::npos);

  d.signal(SIGTERM);
  EXPECT_EQ(d.ended(10s), 0) << d.output();
  EXPECT_FALSE(fs::exists(d.socket()));
}

TEST(DaemonServing, QuitThroughTheControlDoorStaysDown) {
  if (quorvan::testing::clientOverAdmissionBound()) GTEST_SKIP() << quorvan::testing::kOverAdmissionBound;
  if (!keyCustodyReady()) GTEST_SKIP() << "no Secret Service: run under scripts/test-desktop to serve a real store";
  InstalledDaemon d;
  d.start();
  ASSERT_TRUE(d.serving()) << d.output();
  const auto reply = d.client()->send(wire::ControlRequest{wire::ControlRequest::Shutdown{}});
  EXPECT_EQ(reply.as<wire::reply::Failure>(), nullptr) << wire::GatewayResponse::payload(reply);
  EXPECT_EQ(d.ended(10s), 0) << d.output();
  EXPECT_NE(d.output().find("quorvan: STOP \u2014 a shutdown asked by dev.quorvan.quorvan.ctl; exiting cleanly"),
            std::string::npos)
      << d.output();
  EXPECT_TRUE(fs::exists(d.support() / "quit-requested"));
  EXPECT_FALSE(fs::exists(d.socket()));
  // Started again, it stays down while the quit is held.
  d.start();
  EXPECT_EQ(d.ended(10s), 0);
  EXPECT_NE(d.output().find("QUIT HELD"), std::string::npos) << d.output();
}

// Each shutdown's true cause in the daemon's log and its stop record: the menu's Quit
// (an older menu's, without a reason, too), a Cancel install the menu carries out, and a
// reason this build does not know, which stops all the same.
TEST(DaemonServing, AShutdownLeavesItsTrueCauseInTheLogAndTheStopRecord) {
  if (quorvan::testing::clientOverAdmissionBound()) GTEST_SKIP() << quorvan::testing::kOverAdmissionBound;
  if (!keyCustodyReady()) GTEST_SKIP() << "no Secret Service: run under scripts/test-desktop to serve a real store";
  const std::string menu = "dev.quorvan.quorvan.menubar", ctl = "dev.quorvan.quorvan.ctl";
  struct Case {
    std::string client;
    std::optional<std::string> reason;
    std::string words;
    std::string record;
  };
  const Case cases[] = {
      {menu, std::nullopt, "the user's Quit (from the menu)", "you quit Quorvan"},
      {menu, "quit", "the user's Quit (from the menu)", "you quit Quorvan"},
      {menu, "cancel_install", "the user's Cancel install (in the setup window, carried out by the menu)",
       "you cancelled the install"},
      {ctl, "reboot_now",
       "a shutdown asked by dev.quorvan.quorvan.ctl for a reason this build does not know (\"reboot_now\"), taken as "
       "a quit",
       "a shutdown asked by dev.quorvan.quorvan.ctl for a reason this build does not know (\"reboot_now\"), taken as "
       "a quit"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.client + " / " + c.reason.value_or("(no reason)"));
    InstalledDaemon d(true, c.client);
    d.start();
    ASSERT_TRUE(d.serving()) << d.output();
    const auto reply = d.client()->send(wire::ControlRequest{wire::ControlRequest::Shutdown{c.reason}});
    EXPECT_EQ(reply.as<wire::reply::Failure>(), nullptr) << wire::GatewayResponse::payload(reply);
    EXPECT_EQ(d.ended(10s), 0) << d.output();
    EXPECT_NE(d.output().find("quorvan: STOP \u2014 " + c.words + "; exiting cleanly"), std::string::npos)
        << d.output();
    const auto record =
        kit::StopRecord::read(kit::StopRecord::path(fs::path(d.socket()).parent_path().parent_path().string()));
    ASSERT_TRUE(record.has_value()) << d.output();
    EXPECT_EQ(record->cause, c.record);
  }
}

// The data folder a link into a disk not mounted yet: the daemon waits for it, says why
// in its log and to the menu, makes nothing in its place, and serves once the disk (with
// the folder on it) is there.
TEST(DaemonServing, ADataFolderOnADiskNotThereYetIsWaitedForAndThenServed) {
  if (quorvan::testing::clientOverAdmissionBound()) GTEST_SKIP() << quorvan::testing::kOverAdmissionBound;
  if (!keyCustodyReady()) GTEST_SKIP() << "no Secret Service: run under scripts/test-desktop to serve a real store";
  InstalledDaemon d;
  const fs::path disk = d.support().parent_path().parent_path() / "media" / "disk";
  fs::create_directories(d.support().parent_path());
  fs::create_directory_symlink(disk / "Quorvan", d.support());
  d.start();
  const auto failurePath = kit::StartFailure::path(fs::path(d.socket()).parent_path().parent_path().string());
  std::optional<kit::StartFailure> said;
  for (int i = 0; i < 1000 && !said; ++i) {
    said = kit::StartFailure::read(failurePath, static_cast<double>(std::time(nullptr)));
    if (!said) std::this_thread::sleep_for(10ms);
  }
  ASSERT_TRUE(said.has_value()) << d.output();
  EXPECT_NE(said->cause.find("is a link to " + (disk / "Quorvan").string() + ", which is not there"),
            std::string::npos)
      << said->cause;
  // The record names it a wait of a daemon that runs, and its gateway answers meanwhile,
  // serving no store: health and agents hear the wait, not that nothing runs.
  EXPECT_TRUE(said->waiting);
  EXPECT_EQ(kit::StartFailure::waitingNow(failurePath, static_cast<double>(std::time(nullptr))), said);
  ASSERT_TRUE(d.serving()) << d.output();
  const std::string waitWords = "which is not there (a disk not mounted yet?); waiting for it";
  EXPECT_NE(text(d.client()->send(wire::ReadRequest{wire::ReadRequest::Health{}})).find(waitWords), std::string::npos);
  const auto search = d.client()->send(wire::ReadRequest{wire::ReadRequest::Recall{"anything", {}, {}}});
  const auto* refused = std::get_if<wire::reply::Failure>(&search.value);
  ASSERT_NE(refused, nullptr);
  EXPECT_NE(refused->message.find(waitWords), std::string::npos) << refused->message;
  EXPECT_FALSE(fs::exists(disk));  // nothing made in its place
  fs::create_directories(disk / "Quorvan");  // the disk comes up, the folder on it
  d.agreeToTheTerms();                        // which holds the user's agreement
  for (int i = 0; i < 3000 && !fs::exists(disk / "Quorvan" / "data.db"); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_NE(d.output().find("quorvan: boot \u2192 WAITING \u00b7 the data folder " + d.support().string()),
            std::string::npos)
      << d.output();
  EXPECT_NE(d.output().find("the data folder's disk is there now; booting on"), std::string::npos) << d.output();
  EXPECT_FALSE(kit::StartFailure::read(failurePath, static_cast<double>(std::time(nullptr))).has_value());
  EXPECT_TRUE(fs::exists(disk / "Quorvan" / "data.db")) << d.output();
  bool served = false;
  for (int i = 0; i < 300 && !served; ++i) {
    served = text(d.client()->send(wire::ReadRequest{wire::ReadRequest::Health{}})).find(waitWords) == std::string::npos;
    if (!served) std::this_thread::sleep_for(100ms);
  }
  EXPECT_TRUE(served) << d.output();
  d.signal(SIGTERM);
  EXPECT_EQ(d.ended(10s), 0) << d.output();
}

// Stopped while it waits for its data folder (the session ending): it ends cleanly, its
// socket and its wait's record go with it, and its stop is recorded for the windows.
TEST(DaemonServing, AStopWhileItWaitsForItsDataFolderEndsItCleanly) {
  if (quorvan::testing::clientOverAdmissionBound()) GTEST_SKIP() << quorvan::testing::kOverAdmissionBound;
  if (!keyCustodyReady()) GTEST_SKIP() << "no Secret Service: run under scripts/test-desktop to serve a real store";
  InstalledDaemon d;
  const fs::path disk = d.support().parent_path().parent_path() / "media" / "disk";
  fs::create_directories(d.support().parent_path());
  fs::create_directory_symlink(disk / "Quorvan", d.support());
  d.start();
  ASSERT_TRUE(d.serving()) << d.output();
  const std::string runtime = fs::path(d.socket()).parent_path().parent_path().string();
  d.signal(SIGTERM);
  EXPECT_EQ(d.ended(10s), 0) << d.output();
  EXPECT_FALSE(fs::exists(d.socket()));
  EXPECT_FALSE(kit::StartFailure::read(kit::StartFailure::path(runtime), static_cast<double>(std::time(nullptr))));
  const auto record = kit::StopRecord::read(kit::StopRecord::path(runtime));
  ASSERT_TRUE(record.has_value()) << d.output();
  EXPECT_EQ(record->cause, "SIGTERM while it waited for its data folder");
  EXPECT_FALSE(fs::exists(disk));
}

TEST(DaemonServing, FourShutdownsAtOnceAreEachAnsweredAndTheDaemonExitsOnce) {
  if (quorvan::testing::clientOverAdmissionBound()) GTEST_SKIP() << quorvan::testing::kOverAdmissionBound;
  if (!keyCustodyReady()) GTEST_SKIP() << "no Secret Service: run under scripts/test-desktop to serve a real store";
  InstalledDaemon d;
  d.start();
  ASSERT_TRUE(d.serving()) << d.output();
  std::vector<std::unique_ptr<kit::XPCClient>> clients;
  for (int i = 0; i < 4; ++i) clients.push_back(d.client());
  std::vector<wire::GatewayResponse> replies(4);
  std::vector<std::thread> askers;
  for (int i = 0; i < 4; ++i)
    askers.emplace_back([&, i] { replies[i] = clients[i]->send(wire::ControlRequest{wire::ControlRequest::Shutdown{}}); });
  for (auto& t : askers) t.join();
  for (const auto& reply : replies)
    EXPECT_EQ(reply.as<wire::reply::Failure>(), nullptr) << wire::GatewayResponse::payload(reply);
  EXPECT_EQ(d.ended(10s), 0) << d.output();
  EXPECT_FALSE(fs::exists(d.socket()));
}

TEST(DaemonServing, ServesBesideAStoreThatWillNotOpen) {
  if (quorvan::testing::clientOverAdmissionBound()) GTEST_SKIP() << quorvan::testing::kOverAdmissionBound;
  if (!keyCustodyReady()) GTEST_SKIP() << "no Secret Service: run under scripts/test-desktop to serve a real store";
  InstalledDaemon d;
  fs::create_directories(d.support());
  std::ofstream(d.support() / "data.db", std::ios::binary) << std::string(8192, '\x5a');
  d.start();
  ASSERT_TRUE(d.serving()) << d.output();
  auto client = d.client();
  EXPECT_EQ(text(client->send(wire::ReadRequest{wire::ReadRequest::Health{}})).rfind("unhealthy: ", 0), 0u);
  EXPECT_EQ(client->send(wire::NotesRequest{memory("nothing is written")}),
            wire::GatewayResponse::failure("notes unavailable \u2014 the store did not open"));
  d.signal(SIGTERM);
  EXPECT_EQ(d.ended(10s), 0) << d.output();
}

// The data folder removed under the serving daemon: no write is acknowledged that the
// store does not hold after the restart; the daemon says why it ends, leaves that word
// for the menu, and serves again over a fresh folder, which files no memory until its
// setup is finished and then never hands out an id the lost store handed out.
TEST(DaemonServing, AFolderRemovedUnderItAcknowledgesNothingItWillNotHold) {
  if (quorvan::testing::clientOverAdmissionBound()) GTEST_SKIP() << quorvan::testing::kOverAdmissionBound;
  if (!keyCustodyReady()) GTEST_SKIP() << "no Secret Service: run under scripts/test-desktop to serve a real store";
  InstalledDaemon d;
  d.start();
  ASSERT_TRUE(d.serving()) << d.output();
  auto client = d.client();
  std::int64_t highest = 0;
  for (int i = 0; i < 3; ++i) {
    const auto saved = text(client->send(wire::NotesRequest{memory("kept before the folder went " + std::to_string(i))}));
    highest = savedId(saved);
    ASSERT_GT(highest, 0) << saved << "\n" << d.output();
  }
  // Emptied as rm -rf does, and again if the daemon wrote a file into the folder while it
  // was being emptied (remove_all then fails with "Directory not empty"). Not moved aside:
  // the daemon tells a folder moved from one removed, and this is the removal.
  std::error_code gone;
  for (int i = 0; i < 50 && (fs::remove_all(d.support(), gone), gone); ++i) std::this_thread::sleep_for(20ms);
  ASSERT_FALSE(gone) << gone.message();
  std::vector<std::string> acknowledged;
  for (int i = 0; i < 3; ++i) {
    const auto saved = text(client->send(wire::NotesRequest{memory("written after the folder went " + std::to_string(i))}));
    if (saved.rfind("Saved ", 0) == 0)
      acknowledged.push_back(saved.substr(saved.find("m:"), saved.find(" under") - saved.find("m:")));
  }
  EXPECT_EQ(d.ended(15s), 1) << d.output();
  EXPECT_NE(d.output().find("was removed or replaced while Quorvan ran"), std::string::npos) << d.output();
  const auto failure = kit::StartFailure::read(kit::StartFailure::path(fs::path(d.socket()).parent_path().parent_path().string()),
                                               std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count());
  ASSERT_TRUE(failure);
  EXPECT_NE(failure->cause.find("the memory that folder held is gone"), std::string::npos) << failure->cause;

  // The socket an ended daemon leaves is replaced by the next; here it is taken away so
  // that serving() waits for the new one.
  fs::remove(d.socket());
  d.start();
  ASSERT_TRUE(d.serving()) << d.output();
  auto again = d.client();
  const auto health = text(again->send(wire::ReadRequest{wire::ReadRequest::Health{}}));
  EXPECT_NE(health.find("the memory that folder held is gone"), std::string::npos) << health;
  for (const auto& id : acknowledged) {
    const auto grabbed = again->send(wire::ReadRequest{wire::ReadRequest::Grab{id}});
    const auto* thing = grabbed.as<wire::reply::Thing>();
    EXPECT_TRUE(thing && thing->value) << id << " was acknowledged and is not in the store";
  }
  const auto early = text(again->send(wire::NotesRequest{memory("filed before the new folder's setup")}));
  EXPECT_NE(early.find(notFiledBeforeSetup), std::string::npos) << early;
  EXPECT_NE(early.find("was removed or replaced while it ran"), std::string::npos) << early;
  kit::TermsReceipt::markAgreed(kit::TermsReceipt::path(d.support().parent_path().string()));
  const auto kept = text(again->send(wire::NotesRequest{memory("kept in the new folder")}));
  EXPECT_GT(savedId(kept), highest) << kept << ": an id the lost store handed out is handed out again";
  d.signal(SIGTERM);
  EXPECT_EQ(d.ended(10s), 0) << d.output();
}

// The names in a folder, sorted; none when it is not there.
std::vector<std::string> namesIn(const fs::path& folder) {
  std::vector<std::string> names;
  std::error_code missing;
  for (const auto& entry : fs::directory_iterator(folder, missing)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// A fresh home: the terms were never agreed, so nothing is captured, and nothing of the
// user's memory is made: the data folder holds only the daemon's lock (no store file, no
// frames, no ids record), and a memory an agent files is refused, saying why. Every read
// an agent makes says why it finds nothing (the hook's read, by type, the stats, a
// moment), as search and day_get do, over the real gateway. Agreed, the same daemon makes
// its store then, without a restart, and a memory filed is read back.
TEST(DaemonServing, EveryReadThatFindsNothingBeforeSetupSaysSetupIsUnfinished) {
  if (quorvan::testing::clientOverAdmissionBound()) GTEST_SKIP() << quorvan::testing::kOverAdmissionBound;
  if (!keyCustodyReady()) GTEST_SKIP() << "no Secret Service: run under scripts/test-desktop to serve a real store";
  InstalledDaemon d;
  d.beforeTheTerms();
  d.start();
  ASSERT_TRUE(d.serving()) << d.output();
  auto client = d.client();
  const auto early = wire::GatewayResponse::payload(client->send(wire::NotesRequest{memory("filed before the terms")}));
  EXPECT_NE(early.find("setup is unfinished"), std::string::npos) << early;
  EXPECT_EQ(early.find("Saved "), std::string::npos) << early;
  EXPECT_EQ(namesIn(d.support()), std::vector<std::string>{"daemon.lock"}) << d.output();
  EXPECT_FALSE(fs::exists(d.support().parent_path().parent_path() / "state" / "Quorvan" / "data-folder-memory-ids"));
  wire::ReadRequest::Primed prompt;
  prompt.prompt = "which budget pays the freight invoices";
  const std::vector<std::pair<const char*, wire::ReadRequest>> asks = {
      {"memory_get_relevant", wire::ReadRequest{prompt}},
      {"memory_get_by_type", wire::ReadRequest{wire::ReadRequest::GetByType{"decision"}}},
      {"storage_get_stats", wire::ReadRequest{wire::ReadRequest::StorageStats{}}},
      {"moment_get", wire::ReadRequest{wire::ReadRequest::GetMoment{"0"}}},
      {"grep", wire::ReadRequest{wire::ReadRequest::Grep{"freight", {}, {}}}},
  };
  for (const auto& [verb, ask] : asks) {
    SCOPED_TRACE(verb);
    const auto answer = client->send(ask);
    const auto said = wire::GatewayResponse::payload(answer);
    EXPECT_NE(said.find("setup is unfinished"), std::string::npos) << said << "\n" << d.output();
  }
  EXPECT_NE(text(client->send(wire::ReadRequest{wire::ReadRequest::Health{}})).find("finish setting up"),
            std::string::npos);
  EXPECT_EQ(namesIn(d.support()), std::vector<std::string>{"daemon.lock"}) << "after the reads\n" << d.output();
  // The recovery words, asked as the journey asks them: before the terms there are none
  // (no key is taken), and the moment the receipt is written (the journey asks at once)
  // they are the new store's, answered across the boot, never a failure.
  const auto phrase = [&client] { return client->send(wire::ControlRequest{wire::ControlRequest::RevealPhrase{}}); };
  const auto before = phrase();
  const auto* none = before.as<wire::reply::Failure>();
  ASSERT_NE(none, nullptr);
  EXPECT_NE(none->message.find("setup is unfinished"), std::string::npos) << none->message;

  d.agreeToTheTerms();
  {
    // Answered by the store's daemon: its words, or (a build that locks no store with a
    // key) its word that there are none; never the waiting daemon's.
    const auto words = phrase();
    const auto said = wire::GatewayResponse::payload(words);
    EXPECT_EQ(said.find("setup is unfinished"), std::string::npos) << said << "\n" << d.output();
    if (engine::Profile::current().encryptionArmed()) {
      const auto* read = words.as<wire::reply::Phrase>();
      ASSERT_NE(read, nullptr) << said << "\n" << d.output();
      EXPECT_EQ(read->value.size(), 12u);
    }
  }
  std::string saved;  // filed once the store is made and served, a moment after the receipt
  for (auto until = std::chrono::steady_clock::now() + 30s; std::chrono::steady_clock::now() < until;
       std::this_thread::sleep_for(100ms)) {
    saved = text(client->send(wire::NotesRequest{memory("the ferry invoices go to budget 9")}));
    if (saved.rfind("Saved ", 0) == 0) break;
  }
  ASSERT_EQ(saved.rfind("Saved ", 0), 0u) << saved << "\n" << d.output();
  const auto id = saved.substr(saved.find("m:"), saved.find(" under") - saved.find("m:"));
  const auto grabbed = client->send(wire::ReadRequest{wire::ReadRequest::Grab{id}});
  const auto* thing = grabbed.as<wire::reply::Thing>();
  ASSERT_TRUE(thing && thing->value) << wire::GatewayResponse::payload(grabbed);
  EXPECT_EQ(thing->value->snippet, "the ferry invoices go to budget 9");
  const auto names = namesIn(d.support());
  EXPECT_NE(std::find(names.begin(), names.end(), "data.db"), names.end()) << d.output();
  EXPECT_NE(d.output().find("the terms are agreed; making the store"), std::string::npos) << d.output();
  d.signal(SIGTERM);
  EXPECT_EQ(d.ended(10s), 0) << d.output();
}

// The boot after the terms held up (here by a migration hold; on a loaded machine by the
// store being made) past the hand-over's bound: a read asked meanwhile is told Quorvan is
// still starting and nothing else comes of it, while a stop (the menu's Quit, whose asker
// ends anyway) is marked at once and carried out: the daemon ends as the hold is lowered,
// having made no store, instead of booting on and recording after the user quit.
TEST(DaemonServing, AStopAskedWhileTheBootAfterTheTermsIsHeldEndsIt) {
  if (quorvan::testing::clientOverAdmissionBound()) GTEST_SKIP() << quorvan::testing::kOverAdmissionBound;
  InstalledDaemon d;
  d.beforeTheTerms();
  d.start();
  ASSERT_TRUE(d.serving()) << d.output();
  const auto hold = d.support() / ("data.db" + std::string(store::MigrationLatch::holdSuffix));
  {
    std::ofstream out(hold);
    out << "pid " << ::getpid() << "\nstarted-at-us " << engine::processStartEpochMicros(::getpid()).value_or(0)
        << "\nstore " << (d.support() / "data.db").string() << "\n";
  }
  d.agreeToTheTerms();
  const auto marked = d.support() / "quit-requested";
  const auto waitFor = [](auto done, std::chrono::seconds limit) {
    for (auto until = std::chrono::steady_clock::now() + limit; !done() && std::chrono::steady_clock::now() < until;)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return done();
  };
  ASSERT_TRUE(waitFor([&d] { return d.output().find("waiting, with the store closed") != std::string::npos; }, 30s))
      << d.output();
  // A read: answered that Quorvan is still starting; no stop comes of it.
  const auto read = wire::GatewayResponse::payload(d.client()->send(wire::ReadRequest{wire::ReadRequest::Health{}}));
  EXPECT_NE(read.find("still starting now that the terms are agreed"), std::string::npos) << read;
  EXPECT_FALSE(fs::exists(marked));
  EXPECT_FALSE(d.ended(0s)) << d.output();
  // A stop: marked, and the daemon ends once the hold is lowered.
  std::thread quit([&d] { d.client()->send(wire::ControlRequest{wire::ControlRequest::Shutdown{std::string(wire::ShutdownReasons::word(wire::ShutdownReason::quit))}}); });
  const bool wasMarked = waitFor([&] { return fs::exists(marked); }, 30s);
  fs::remove(hold);
  quit.join();
  ASSERT_TRUE(wasMarked) << d.output();
  EXPECT_EQ(d.ended(30s), 0) << d.output();
  EXPECT_NE(d.output().find("while the store was still being made after the terms"), std::string::npos) << d.output();
  EXPECT_FALSE(fs::exists(d.support() / "data.db")) << d.output();
}

// One daemon waits for the terms in a fresh home, whatever other data folders the user's
// ids record names (another copy of Quorvan): a second start finds the first holding the
// folder and leaves it as it was, and a stop signal ends the wait cleanly, having made
// nothing but the lock.
TEST(DaemonServing, AFreshHomeWaitsAloneAndAStopSignalEndsItCleanly) {
  if (quorvan::testing::clientOverAdmissionBound()) GTEST_SKIP() << quorvan::testing::kOverAdmissionBound;
  InstalledDaemon d;
  d.beforeTheTerms();
  const auto home = d.support().parent_path().parent_path();
  fs::create_directories(home / "state" / "Quorvan");
  ASSERT_TRUE(daemon::IdRecord::raise((home / "state" / "Quorvan" / "data-folder-memory-ids").string(),
                                      (home / "data" / "Quorvan-other").string(), {3, 2000}));
  d.start();
  ASSERT_TRUE(d.serving()) << d.output();
  ASSERT_NE(d.output().find(daemon::TermsWait::waitingLine), std::string::npos) << d.output();
  const pid_t second = d.startAnother("second.txt");
  int status = -1;
  for (auto until = std::chrono::steady_clock::now() + 30s;
       ::waitpid(second, &status, WNOHANG) != second && std::chrono::steady_clock::now() < until;)
    std::this_thread::sleep_for(10ms);
  ASSERT_TRUE(WIFEXITED(status)) << "the second daemon did not end\n" << d.read("second.txt");
  EXPECT_NE(WEXITSTATUS(status), 0) << d.read("second.txt");
  EXPECT_EQ(namesIn(d.support()), std::vector<std::string>{"daemon.lock"}) << d.read("second.txt");
  EXPECT_NE(text(d.client()->send(wire::ReadRequest{wire::ReadRequest::Health{}})).find("finish setting up"),
            std::string::npos)
      << "the first daemon still waits and answers\n" << d.output();
  d.signal(SIGTERM);
  EXPECT_EQ(d.ended(10s), 0) << d.output();
  EXPECT_NE(d.output().find("while it waited for the terms"), std::string::npos) << d.output();
  EXPECT_EQ(namesIn(d.support()), std::vector<std::string>{"daemon.lock"}) << d.output();
  EXPECT_FALSE(fs::exists(d.socket()));
}

// A memory kept in the store while the terms are not agreed (filed before them, or kept
// by a Remove Quorvan and met by the next install): no door hands it out, each says setup
// is unfinished instead, until the terms are agreed; then every door serves it. The
// reads about the daemon itself are served throughout (setup needs them), and so is
// filing: it is the agent's own act, not a read of the store.
TEST(DaemonServing, NothingOfTheStoreIsServedUntilTheTermsAreAgreed) {
  if (quorvan::testing::clientOverAdmissionBound()) GTEST_SKIP() << quorvan::testing::kOverAdmissionBound;
  if (!keyCustodyReady()) GTEST_SKIP() << "no Secret Service: run under scripts/test-desktop to serve a real store";
  const std::string word = "quokkafreight";
  InstalledDaemon d;
  d.start();
  ASSERT_TRUE(d.serving()) << d.output();
  const auto saved = text(d.client()->send(wire::NotesRequest{memory("the " + word + " invoices go to budget 7")}));
  ASSERT_EQ(saved.rfind("Saved ", 0), 0u) << saved << "\n" << d.output();
  const auto id = saved.substr(saved.find("m:"), saved.find(" under") - saved.find("m:"));
  // The memory kept, the receipt gone (a removal that kept the memory took it): the
  // store is there and opens, its doors holding what it serves.
  const auto withoutTheTerms = [&d] {
    d.signal(SIGTERM);
    ASSERT_EQ(d.ended(10s), 0) << d.output();
    d.beforeTheTerms();
    fs::remove(d.socket());
    d.start();
    ASSERT_TRUE(d.serving()) << d.output();
  };
  withoutTheTerms();
  wire::ReadRequest::Primed prompt;
  prompt.prompt = "which budget pays the " + word + " invoices";
  wire::ReadRequest::TextBrowse browse;
  browse.kind = "memory";
  browse.limit = 20;
  wire::ReadRequest::Recall recall;
  recall.query = word;
  struct Door {
    const char* name;
    wire::GatewayRequest ask;
  };
  const std::vector<Door> doors = {
      {"grep", wire::ReadRequest{wire::ReadRequest::Grep{word, {}, {}}}},
      {"search", wire::ReadRequest{recall}},
      {"the hook", wire::ReadRequest{prompt}},
      {"memory_get", wire::ReadRequest{wire::ReadRequest::Grab{id}}},
      {"by type", wire::ReadRequest{wire::ReadRequest::GetByType{"note"}}},
      {"the Memories window", wire::ReadRequest{browse}},
      {"the Memories window's scopes", wire::NotesRequest{wire::NotesRequest::ScopeBoard{}}},
      {"Stats", wire::ReadRequest{wire::ReadRequest::StorageStats{}}},
      // A patch says whether its phrase is in the memory: held, it tells neither way.
      {"memory_patch, a phrase it holds", wire::NotesRequest{wire::NotesRequest::Patch{id, "text", "budget 7", "budget 7", false}}},
      {"memory_patch, a phrase it lacks", wire::NotesRequest{wire::NotesRequest::Patch{id, "text", "budget 9", "budget 9", false}}},
  };
  const auto said = [&d](const wire::GatewayRequest& ask) {
    return wire::GatewayResponse::payload(d.client()->send(ask));
  };
  // Twice held: on the install after the one that filed it, and on the next one, whose
  // receipt is gone again after they were agreed.
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round == 0 ? "a later install, before its terms" : "the one after, before its terms");
    for (const auto& door : doors) {
      SCOPED_TRACE(door.name);
      const auto answer = said(door.ask);
      EXPECT_NE(answer.find("setup is unfinished"), std::string::npos) << answer;
      EXPECT_EQ(answer.find(word), std::string::npos) << answer;
    }
    EXPECT_NE(said(wire::ReadRequest{wire::ReadRequest::Health{}}).find("finish setting up"), std::string::npos);
    EXPECT_EQ(said(wire::ReadRequest{wire::ReadRequest::RecoveryState{}}).find("setup is unfinished"),
              std::string::npos);
    if (round == 1) break;
    d.agreeToTheTerms();
    // Served once agreed: the memory's own word comes back through each door that finds it.
    for (const auto& door : doors) {
      SCOPED_TRACE(std::string(door.name) + ", agreed");
      std::string answer;
      const std::string_view name = door.name;
      const bool finds = name != "Stats" && name.find("scopes") == std::string_view::npos &&
                         name.find("memory_patch") == std::string_view::npos;
      for (auto until = std::chrono::steady_clock::now() + 20s; std::chrono::steady_clock::now() < until;
           std::this_thread::sleep_for(100ms)) {
        answer = said(door.ask);
        if (answer.find("setup is unfinished") == std::string::npos && (!finds || answer.find(word) != std::string::npos))
          break;
      }
      EXPECT_EQ(answer.find("setup is unfinished"), std::string::npos) << answer;
      if (finds) {
        EXPECT_NE(answer.find(word), std::string::npos) << answer;
      }
    }
    withoutTheTerms();
  }
  d.signal(SIGTERM);
  EXPECT_EQ(d.ended(10s), 0) << d.output();
}

// The data folder moved away and, once a daemon served a new one, moved back: the
// health says the memory is gone only while another store is served, never once the
// old store is served again, and its memories are all there. The memories acknowledged
// into the folder made in its place are named once the old one is back, with where
// that store is kept and how many it holds; never on a first boot, an ordinary restart,
// or while the store made in place is the one served.
TEST(DaemonServing, AFolderMovedAwayAndBackIsNotSaidToBeGone) {
  if (quorvan::testing::clientOverAdmissionBound()) GTEST_SKIP() << quorvan::testing::kOverAdmissionBound;
  if (!keyCustodyReady()) GTEST_SKIP() << "no Secret Service: run under scripts/test-desktop to serve a real store";
  const std::string gone = "the memory that folder held is gone";
  const std::string interim = "are not in the store served now";
  const std::string filing = "filed before setup, a fresh store's memory is its own";
  InstalledDaemon d;
  const auto health = [&d] { return text(d.client()->send(wire::ReadRequest{wire::ReadRequest::Health{}})); };
  const auto restart = [&d] {
    d.signal(SIGTERM);
    EXPECT_EQ(d.ended(10s), 0) << d.output();
    fs::remove(d.socket());
    d.start();
  };
  d.start();
  ASSERT_TRUE(d.serving()) << d.output();
  EXPECT_EQ(health().find(interim), std::string::npos) << "a first boot names a store made in place";
  const auto saved = text(d.client()->send(wire::NotesRequest{memory("kept in the folder that moves")}));
  ASSERT_EQ(saved.rfind("Saved ", 0), 0u) << filing << ": " << saved << "\n" << d.output();
  const auto id = saved.substr(saved.find("m:"), saved.find(" under") - saved.find("m:"));
  kit::TermsReceipt::markAgreed(kit::TermsReceipt::path(d.support().parent_path().string()));
  std::int64_t highest = savedId(saved);
  for (int i = 0; i < 2; ++i) highest = savedId(text(d.client()->send(wire::NotesRequest{memory("kept too")})));
  ASSERT_GT(highest, savedId(saved)) << d.output();
  restart();
  ASSERT_TRUE(d.serving()) << d.output();
  EXPECT_EQ(health().find(interim), std::string::npos) << "an ordinary restart names a store made in place";
  const auto away = d.support().parent_path() / "Quorvan.away";
  fs::rename(d.support(), away);
  EXPECT_EQ(d.ended(15s), 1) << d.output();
  // Moved, not gone: said with where it is, in the log and in health.
  EXPECT_NE(d.output().find("was moved to " + away.string() + " while Quorvan ran"), std::string::npos) << d.output();
  fs::remove(d.socket());
  d.start();
  ASSERT_TRUE(d.serving()) << d.output();
  EXPECT_EQ(health().find(gone), std::string::npos) << health();
  EXPECT_NE(health().find("was moved to " + away.string() + " while it ran"), std::string::npos) << health();
  // Before its setup the store made in place files nothing (it is set aside once the
  // folder is back), over a restart too; once set up, it files memories under ids
  // above every id the moved store handed out.
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round == 0 ? "made in place" : "made in place, restarted");
    const auto early = text(d.client()->send(wire::NotesRequest{memory("filed before its setup")}));
    EXPECT_NE(early.find(notFiledBeforeSetup), std::string::npos) << early;
    if (round == 0) {
      EXPECT_NE(early.find(away.string()), std::string::npos) << early;
      restart();
      ASSERT_TRUE(d.serving()) << d.output();
    }
  }
  kit::TermsReceipt::markAgreed(kit::TermsReceipt::path(d.support().parent_path().string()));
  // Five memories acknowledged into the folder made in its place, and a restart of it:
  // the store served is the one made in place, so nothing is named.
  for (int i = 0; i < 5; ++i) {
    const auto filed = text(d.client()->send(
        wire::NotesRequest{memory("acknowledged in the folder made in its place " + std::to_string(i))}));
    EXPECT_GT(savedId(filed), highest) << filed << "\n" << d.output();
  }
  restart();
  ASSERT_TRUE(d.serving()) << d.output();
  EXPECT_EQ(health().find(interim), std::string::npos) << health() << "\n" << d.output();
  // Back: the new folder goes aside and the old one takes its place.
  const auto aside = d.support().parent_path() / "Quorvan.new";
  fs::rename(d.support(), aside);
  fs::rename(away, d.support());
  EXPECT_EQ(d.ended(15s), 1) << d.output();
  fs::remove(d.socket());
  d.start();
  ASSERT_TRUE(d.serving()) << d.output();
  const auto back = health();
  EXPECT_EQ(back.find(gone), std::string::npos) << back << "\n" << d.output();
  EXPECT_NE(back.find(interim), std::string::npos) << back << "\n" << d.output();
  EXPECT_NE(back.find("kept untouched at " + aside.string() + "; it held 5 memories (0 of them moments)"),
            std::string::npos)
      << back;
  EXPECT_NE(d.output().find("kept untouched at " + aside.string()), std::string::npos) << d.output();
  const auto grabbed = d.client()->send(wire::ReadRequest{wire::ReadRequest::Grab{id}});
  const auto* thing = grabbed.as<wire::reply::Thing>();
  EXPECT_TRUE(thing && thing->value) << id << " is not served once its folder is back";
  // Nothing of the store made in place is touched.
  EXPECT_TRUE(fs::exists(aside / "data.db"));
  d.signal(SIGTERM);
  EXPECT_EQ(d.ended(10s), 0) << d.output();
}

// The data folder moved away and back while nothing could be filed into the folder made
// in its place (its setup unfinished, every add refused): what that folder held were the
// product's own defaults, so nothing is said to be missing once the old one is back,
// over a restart too, and the old store's memory is served.
TEST(DaemonServing, AFolderMovedAwayAndBackWithNothingFiledMeanwhileRaisesNoAlarm) {
  if (quorvan::testing::clientOverAdmissionBound()) GTEST_SKIP() << quorvan::testing::kOverAdmissionBound;
  if (!keyCustodyReady()) GTEST_SKIP() << "no Secret Service: run under scripts/test-desktop to serve a real store";
  const std::string interim = "are not in the store served now";
  InstalledDaemon d;
  const auto health = [&d] { return text(d.client()->send(wire::ReadRequest{wire::ReadRequest::Health{}})); };
  const auto restart = [&d] {
    d.signal(SIGTERM);
    EXPECT_EQ(d.ended(10s), 0) << d.output();
    fs::remove(d.socket());
    d.start();
  };
  d.start();
  ASSERT_TRUE(d.serving()) << d.output();
  kit::TermsReceipt::markAgreed(kit::TermsReceipt::path(d.support().parent_path().string()));
  const auto saved = text(d.client()->send(wire::NotesRequest{memory("kept in the folder that moves away and back")}));
  ASSERT_EQ(saved.rfind("Saved ", 0), 0u) << saved << "\n" << d.output();
  const auto id = saved.substr(saved.find("m:"), saved.find(" under") - saved.find("m:"));
  const auto away = d.support().parent_path() / "Quorvan.away";
  fs::rename(d.support(), away);
  EXPECT_EQ(d.ended(15s), 1) << d.output();
  fs::remove(d.socket());
  d.start();
  ASSERT_TRUE(d.serving()) << d.output();
  const auto early = text(d.client()->send(wire::NotesRequest{memory("refused while the folder is away")}));
  EXPECT_NE(early.find(notFiledBeforeSetup), std::string::npos) << early;
  d.signal(SIGTERM);
  EXPECT_EQ(d.ended(10s), 0) << d.output();
  const auto aside = d.support().parent_path() / "Quorvan.new";
  fs::rename(d.support(), aside);
  fs::rename(away, d.support());
  fs::remove(d.socket());
  for (int boot = 0; boot < 2; ++boot) {
    SCOPED_TRACE(boot == 0 ? "the folder back" : "and a restart");
    if (boot == 0)
      d.start();
    else
      restart();
    ASSERT_TRUE(d.serving()) << d.output();
    const auto back = health();
    EXPECT_EQ(back.find(interim), std::string::npos) << back << "\n" << d.output();
    const auto grabbed = d.client()->send(wire::ReadRequest{wire::ReadRequest::Grab{id}});
    const auto* thing = grabbed.as<wire::reply::Thing>();
    EXPECT_TRUE(thing && thing->value) << id << " is not served once its folder is back";
  }
  d.signal(SIGTERM);
  EXPECT_EQ(d.ended(10s), 0) << d.output();
}

// A backup put back under the running daemon (its store replaced by a copy taken
// earlier): the daemon starts again over it and says it was put back, never that the
// memory is gone nor that the store is one made in a lost folder's place; what the
// copy holds is served and memories are filed into it as ever.
TEST(DaemonServing, ABackupPutBackUnderTheDaemonIsSaidPutBackNotLost) {
  if (quorvan::testing::clientOverAdmissionBound()) GTEST_SKIP() << quorvan::testing::kOverAdmissionBound;
  if (!keyCustodyReady()) GTEST_SKIP() << "no Secret Service: run under scripts/test-desktop to serve a real store";
  InstalledDaemon d;
  const auto health = [&d] { return text(d.client()->send(wire::ReadRequest{wire::ReadRequest::Health{}})); };
  d.start();
  ASSERT_TRUE(d.serving()) << d.output();
  kit::TermsReceipt::markAgreed(kit::TermsReceipt::path(d.support().parent_path().string()));
  const auto saved = text(d.client()->send(wire::NotesRequest{memory("kept in the backup")}));
  ASSERT_EQ(saved.rfind("Saved ", 0), 0u) << saved << "\n" << d.output();
  const auto id = saved.substr(saved.find("m:"), saved.find(" under") - saved.find("m:"));
  d.signal(SIGTERM);
  ASSERT_EQ(d.ended(10s), 0) << d.output();
  const auto backup = d.support().parent_path() / "backup";
  fs::create_directories(backup);
  for (const char* side : {"data.db", "data.db-wal"})
    if (fs::exists(d.support() / side)) fs::copy_file(d.support() / side, backup / side);
  fs::remove(d.socket());
  d.start();
  ASSERT_TRUE(d.serving()) << d.output();
  ASSERT_EQ(text(d.client()->send(wire::NotesRequest{memory("filed after the backup")})).rfind("Saved ", 0), 0u);
  // Put back as a copy over what is there: the running daemon may look at the file put
  // back before its log is (and leave a log of its own beside it), as it may when a user
  // copies a backup in.
  for (const char* side : {"data.db", "data.db-wal", "data.db-shm"}) fs::remove(d.support() / side);
  for (const char* side : {"data.db", "data.db-wal"})
    if (fs::exists(backup / side))
      fs::copy_file(backup / side, d.support() / side, fs::copy_options::overwrite_existing);
  EXPECT_EQ(d.ended(15s), 1) << d.output();
  fs::remove(d.socket());
  d.start();
  ASSERT_TRUE(d.serving()) << d.output();
  const auto line = health();
  EXPECT_EQ(line.find("the memory that folder held is gone"), std::string::npos) << line;
  EXPECT_NE(line.find("(a backup put back, or a copy): it is served as it is"), std::string::npos) << line;
  EXPECT_NE(d.output().find("not as one made in the place of a lost folder"), std::string::npos) << d.output();
  const auto grabbed = d.client()->send(wire::ReadRequest{wire::ReadRequest::Grab{id}});
  const auto* thing = grabbed.as<wire::reply::Thing>();
  EXPECT_TRUE(thing && thing->value) << id << " of the backup is not served";
  const auto after = text(d.client()->send(wire::NotesRequest{memory("filed into the store put back")}));
  EXPECT_EQ(after.rfind("Saved ", 0), 0u) << after;
  d.signal(SIGTERM);
  EXPECT_EQ(d.ended(10s), 0) << d.output();
}

// Midway through `rm -rf` of the data folder: the store's database and write-ahead log
// are unlinked, the folder still stands. A write then lands in files with no name; it is
// never acknowledged, and the daemon ends to start again over what is there.
TEST(DaemonServing, AStoreUnlinkedFromAFolderStillThereAcknowledgesNothing) {
  if (quorvan::testing::clientOverAdmissionBound()) GTEST_SKIP() << quorvan::testing::kOverAdmissionBound;
  if (!keyCustodyReady()) GTEST_SKIP() << "no Secret Service: run under scripts/test-desktop to serve a real store";
  InstalledDaemon d;
  d.start();
  ASSERT_TRUE(d.serving()) << d.output();
  auto client = d.client();
  ASSERT_EQ(text(client->send(wire::NotesRequest{memory("kept before the store went")})).rfind("Saved ", 0), 0u)
      << d.output();
  ASSERT_TRUE(fs::exists(d.support() / "data.db-wal"));
  fs::remove(d.support() / "data.db");
  fs::remove(d.support() / "data.db-wal");
  const auto saved = text(client->send(wire::NotesRequest{memory("written into a store with no name")}));
  EXPECT_NE(saved.rfind("Saved ", 0), 0u) << saved;
  EXPECT_EQ(d.ended(15s), 1) << d.output();
  EXPECT_NE(d.output().find("was removed or replaced while Quorvan ran"), std::string::npos) << d.output();
}

// The disk holding the data folder filling up under the serving daemon, and room made
// again: the log says each as it comes, once, beside what health says. The disk is a
// small tmpfs mounted over the home's data folder, where mounting is permitted.
TEST(DaemonServing, AFullDiskAndItsRoomAgainAreEachSaidOnceInTheLog) {
  if (quorvan::testing::clientOverAdmissionBound()) GTEST_SKIP() << quorvan::testing::kOverAdmissionBound;
  if (!keyCustodyReady()) GTEST_SKIP() << "no Secret Service: run under scripts/test-desktop to serve a real store";
  InstalledDaemon d;
  const fs::path disk = d.support().parent_path();
  fs::create_directories(disk);
  if (::mount("quorvan-test-disk", disk.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=48m,mode=0700") != 0)
    GTEST_SKIP() << "a tmpfs cannot be mounted here (" << std::strerror(errno) << ")";
  struct Unmount {
    fs::path at;
    ~Unmount() { ::umount2(at.c_str(), MNT_DETACH); }
  } unmount{disk};
  const auto health = [&d] { return text(d.client()->send(wire::ReadRequest{wire::ReadRequest::Health{}})); };
  const auto count = [&d](const std::string& line) {
    const std::string out = d.output();
    std::size_t n = 0;
    for (auto at = out.find(line); at != std::string::npos; at = out.find(line, at + 1)) ++n;
    return n;
  };
  const std::string full = "quorvan: DISK FULL \u2014 ", room = "quorvan: the disk holding " + d.support().string() +
                                                               " has room again";
  d.start();
  ASSERT_TRUE(d.serving()) << d.output();
  EXPECT_EQ(health().find("disk"), std::string::npos) << health();
  // Filled to within 1 MiB, under the daemon's floor of free room.
  struct statvfs room0 {};
  ASSERT_EQ(::statvfs(disk.c_str(), &room0), 0);
  const auto filler = disk / "filler";
  {
    std::ofstream out(filler, std::ios::binary);
    const std::string block(1 << 20, 'x');
    const auto blocks = static_cast<std::uint64_t>(room0.f_bavail) * room0.f_frsize / block.size();
    for (std::uint64_t i = 0; i + 1 < blocks; ++i) out.write(block.data(), static_cast<std::streamsize>(block.size()));
  }
  struct Step {
    const char* name;
    bool filled;
    std::size_t fullLines, roomLines;
  };
  const Step steps[] = {
      {"the disk filled", true, 1, 0},
      {"still full: said once", true, 1, 0},
      {"room made again", false, 1, 1},
      {"still room: said once", false, 1, 1},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.name);
    if (!step.filled) fs::remove(filler);
    const auto said = health();
    EXPECT_EQ(said.find("full") != std::string::npos, step.filled) << said;
    EXPECT_EQ(count(full), step.fullLines) << d.output();
    EXPECT_EQ(count(room), step.roomLines) << d.output();
  }
  EXPECT_NE(d.output().find(full + std::string(daemon::Liveness::diskFullReason) + " (" + d.support().string() + ")"),
            std::string::npos)
      << d.output();
  d.signal(SIGTERM);
  EXPECT_EQ(d.ended(10s), 0) << d.output();
}

#ifdef QUORVAN_SERVICE_BINARY
// Two supervisors started at once, each past its look for a running daemon: the second
// one's daemon finds the lock held and ends with the another-instance status, and that
// supervisor says another instance runs and stops (never that a restart cannot mend a
// fault), while the first one's daemon serves on.
TEST(DaemonServing, TheSupervisorThatLosesTheRaceSaysAnotherInstanceRunsAndLeavesItBe) {
  if (quorvan::testing::clientOverAdmissionBound()) GTEST_SKIP() << quorvan::testing::kOverAdmissionBound;
  if (!keyCustodyReady()) GTEST_SKIP() << "no Secret Service: run under scripts/test-desktop to serve a real store";
  InstalledDaemon d;
  const auto reap = [](pid_t pid, std::chrono::seconds limit) -> std::optional<int> {
    for (const auto until = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < until;) {
      int status = 0;
      if (::waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      std::this_thread::sleep_for(20ms);
    }
    return std::nullopt;
  };
  const pid_t first = d.supervise(QUORVAN_SERVICE_BINARY, d.daemonPath(), "first.log");
  for (int i = 0; i < 3000 && !fs::exists(d.socket()); ++i) std::this_thread::sleep_for(10ms);
  ASSERT_TRUE(fs::exists(d.socket())) << d.read("first.log");
  // The second supervisor's daemon is the same program under another name, so that
  // its look for a daemon already running finds none, as when both look at once.
  const pid_t second = d.supervise(QUORVAN_SERVICE_BINARY, d.daemonAlsoAs("quorvan-racing"), "second.log");
  const auto lost = reap(second, 60s);
  const std::string said = d.read("second.log");
  EXPECT_EQ(lost, 1) << said;
  EXPECT_NE(said.find("another instance of the daemon already runs (it holds the daemon's lock); this supervisor "
                      "leaves it be and stops"),
            std::string::npos)
      << said;
  EXPECT_EQ(said.find("which a restart cannot mend"), std::string::npos) << said;
  // Started once, never again: a lock held is not a fault to retry.
  std::size_t starts = 0;
  for (auto at = said.find("LOCKED"); at != std::string::npos; at = said.find("LOCKED", at + 1)) ++starts;
  EXPECT_LE(starts, 1u) << said;
  // The winner serves on.
  EXPECT_NE(text(d.client()->send(wire::ReadRequest{wire::ReadRequest::Health{}})).find("healthy"), std::string::npos)
      << d.read("first.log");
  ::kill(first, SIGTERM);
  EXPECT_EQ(reap(first, 30s), 0) << d.read("first.log");
}
#endif

TEST(DaemonServing, AClientTheManifestDoesNotListIsRefused) {
  if (quorvan::testing::clientOverAdmissionBound()) GTEST_SKIP() << quorvan::testing::kOverAdmissionBound;
  if (!keyCustodyReady()) GTEST_SKIP() << "no Secret Service: run under scripts/test-desktop to serve a real store";
  InstalledDaemon d(false);
  d.start();
  ASSERT_TRUE(d.serving()) << d.output();
  const auto reply = d.client()->send(wire::ReadRequest{wire::ReadRequest::Health{}});
  EXPECT_NE(reply.as<wire::reply::Failure>(), nullptr) << wire::GatewayResponse::payload(reply);
  d.signal(SIGTERM);
  EXPECT_EQ(d.ended(10s), 0) << d.output();
}

#include "Platforms/Linux/DaemonLinux/SocketDoor.h"

// The public key beside the manifest: 64 hexadecimal digits, blanks around allowed;
// anything else gives no key, and then no manifest and no admitted client.
TEST(InstallManifestFile, ReadsOnlyAWholeHexKey) {
  namespace files = quorvan::daemon::linux_live::InstallManifestFile;
  const std::string hex(64, 'a');
  EXPECT_EQ(files::publicKey(hex), std::string(32, '\xaa'));
  EXPECT_EQ(files::publicKey("  " + std::string(64, 'F') + "\n"), std::string(32, '\xff'));
  for (const std::string& bad : {std::string(63, 'a'), std::string(66, 'a'), std::string(64, 'g'), std::string()}) {
    EXPECT_EQ(files::publicKey(bad), std::nullopt) << bad;
  }
  ::quorvan::testing::TempDir root;
  ::quorvan::testing::SigningKey key;
  EXPECT_EQ(files::load(root.path().string()), std::nullopt);  // nothing installed
  ::quorvan::testing::writeInstall(key, root.path(), {{"dev.quorvan.quorvan.ctl", std::string(64, 'b')}});
  auto manifest = files::load(root.path().string());
  ASSERT_TRUE(manifest);
  EXPECT_EQ(manifest->identifierFor(std::string(64, 'b')), "dev.quorvan.quorvan.ctl");
  std::ofstream(root.path() / "share" / "quorvan" / "manifest.pub") << ::quorvan::testing::publicKeyHex(::quorvan::testing::SigningKey());
  EXPECT_EQ(files::load(root.path().string()), std::nullopt);  // signed with another key
}
