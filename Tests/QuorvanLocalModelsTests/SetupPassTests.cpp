#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>

#include "FakeArchive.h"
#include "QuorvanKit/LocalModelsUndo.h"
#include "QuorvanLocalModels/HostAgent.h"
#include "QuorvanLocalModels/LocalModelSetup.h"
#include "QuorvanLocalModels/SetupTools.h"

namespace quorvan::localmodels {
namespace {

namespace fs = std::filesystem;
using testing::ArchiveHost;
using testing::FakeArchive;
using testing::LoopbackServer;
using testing::SetupHome;

// A model host that answers only once the service manager has started its unit, and
// holds the naming model once it was pulled.
struct FakeHost {
  std::atomic<bool> up{false}, hasModel{false};
  LoopbackServer loopback;
  FakeHost() {
    loopback.server.Get("/api/tags", [this](const httplib::Request&, httplib::Response& res) {
      if (!up) {
        res.status = 503;
        return;
      }
      res.set_content(hasModel ? R"({"models":[{"name":"plumewick/gemma3-4b-text:latest"}]})" : R"({"models":[]})",
                      "application/json");
    });
    loopback.server.Post("/api/pull", [this](const httplib::Request&, httplib::Response& res) {
      std::string body = "{\"status\":\"pulling manifest\"}\n";
      for (int i = 1; i <= 4; ++i)
        body += "{\"digest\":\"sha256:w\",\"total\":4000,\"completed\":" + std::to_string(i * 1000) + "}\n";
      body += "{\"status\":\"success\"}\n";
      hasModel = true;
      res.set_content(body, "application/x-ndjson");
    });
    loopback.start();
  }
};

class HostStartingManager final : public kit::ServiceManager {
 public:
  explicit HostStartingManager(FakeHost& host) : host_(host) {}
  kit::LoginItemStatus status(const std::string& unit) override { return fake.status(unit); }
  bool isLoaded(const std::string& unit) override { return fake.isLoaded(unit); }
  bool registerUnit(const kit::ServiceDefinition& d) override { return host_.up = fake.registerUnit(d); }
  bool unregisterUnit(const std::string& unit) override {
    host_.up = false;
    return fake.unregisterUnit(unit);
  }
  bool kickstart(const std::string& unit) override { return fake.kickstart(unit); }
  bool restart(const std::string& unit) override { return fake.restart(unit); }
  bool stop(const std::string& unit) override {
    host_.up = false;
    return fake.stop(unit);
  }
  kit::FakeServiceManager fake;

 private:
  FakeHost& host_;
};

struct PassRig {
  SetupHome home;
  FakeArchive archive{home.path()};
  ArchiveHost archiveHost{archive};
  FakeHost host;
  std::shared_ptr<HostStartingManager> manager = std::make_shared<HostStartingManager>(host);
  std::vector<kit::LocalModelsProgress> snapshots;
  std::mutex snapshotLock;

  SetupEnv env() {
    SetupEnv e = home.env;
    e.services = manager;
    e.endpoint = host.loopback.base();
    e.downloadURL = archiveHost.url("runtime.tgz");
    e.pin = archive.digest;
    return e;
  }
  void watch(LocalModelSetup& setup) {
    const std::string file = kit::LocalModelsProgress::path(home.env.support);
    setup.setProgressSink([this, file](const kit::LocalModelsProgress& p) {
      p.write(file);
      std::lock_guard<std::mutex> hold(snapshotLock);
      snapshots.push_back(p);
    });
  }
  std::map<std::string, std::string> states(const LocalModelSetup& setup) {
    std::map<std::string, std::string> out;
    for (const auto& row : setup.rows()) out[row.id] = row.state.describe();
    return out;
  }
};

TEST(SetupPass, InstallsAgainstALoopbackHostAndArchive) {
  PassRig rig;
  LocalModelSetup setup(rig.env());
#ifdef QUORVAN_TRANSCRIBE_BINARY
  setup.prefetchHelper = [] { return std::optional<std::string>(QUORVAN_TRANSCRIBE_BINARY); };
#endif
  rig.watch(setup);
  setup.start();
  setup.start();  // one pass at a time
  setup.wait();

  const auto states = rig.states(setup);
  EXPECT_EQ(states.at("runtime"), "done(downloaded)");
  EXPECT_EQ(states.at("host"), "done(running)");
  EXPECT_EQ(states.at("model"), "done(downloaded)");
#ifdef QUORVAN_TRANSCRIBE_BINARY
  if (fs::exists("/usr/share/pocketsphinx/model/en-us/en-us")) {
    EXPECT_EQ(states.at("asr"), "done(already downloaded)") << "the system's speech model is ready";
    EXPECT_TRUE(setup.rows()[3].present);
  }
#endif
  EXPECT_EQ(states.at("vad"), "skipped") << "no speaker models were seeded in this home";

  const auto env = setup.env();
  const auto receipts = setup.installed();
  EXPECT_EQ(receipts.runtimeDir, wire::ModelsFolder::namingRuntime(env.support));
  EXPECT_EQ(receipts.agentPlist, env.agentPath());
  EXPECT_EQ(receipts.pulledModel, std::string(wire::LocalModel::titleModel));
  EXPECT_FALSE(receipts.asrCacheDir) << "the system's model folder is never a receipt";
  EXPECT_TRUE(SetupTools::binaryVerifies(env.managedBinary()));
  auto unit = HostAgent::parse(*env.agentText());
  ASSERT_TRUE(unit);
  EXPECT_EQ(unit->exec.front(), env.managedBinary());
  EXPECT_EQ(unit->environment["OLLAMA_MODELS"], env.ourStore());

  // The file follows the pass: every change at once, byte progress at most once a second.
  const auto file = kit::LocalModelsProgress::read(kit::LocalModelsProgress::path(env.support));
  ASSERT_TRUE(file);
  EXPECT_FALSE(file->running);
  EXPECT_EQ(file->rows, rig.snapshots.back().rows);
  bool sawMigrating = false;
  for (std::size_t i = 1; i < rig.snapshots.size(); ++i) {
    const auto& a = rig.snapshots[i - 1];
    const auto& b = rig.snapshots[i];
    sawMigrating = sawMigrating || b.migrating.value_or(false);
    // A snapshot that only moved bytes came from a transfer, which is throttled.
    bool onlyBytes = a.running == b.running && a.migrating == b.migrating && a.installed == b.installed;
    bool bytesMoved = false;
    for (std::size_t r = 0; r < a.rows.size(); ++r) {
      onlyBytes = onlyBytes && a.rows[r].state == b.rows[r].state && a.rows[r].present == b.rows[r].present;
      // The speech row's byte lines also move its fraction, which is a change of state.
      if (a.rows[r].id != "asr") bytesMoved = bytesMoved || a.rows[r].bytes != b.rows[r].bytes;
    }
    if (onlyBytes && bytesMoved) {
      EXPECT_GE(b.writtenAt - a.writtenAt, 1.0) << "snapshot " << i << " repeats too soon";
    }
  }
  EXPECT_TRUE(sawMigrating) << "the store migration's edges are published";
  const std::string log = rig.home.log();
  EXPECT_NE(log.find("model-setup: trio done"), std::string::npos);
  EXPECT_NE(log.find("(all five: false)"), std::string::npos);
}

TEST(SetupPass, CancelMidDownloadLeavesNothingHalfInstalled) {
  PassRig rig;
  auto env = rig.env();
  env.downloadURL = rig.archiveHost.url("stall.tgz");
  LocalModelSetup setup(env);
  rig.watch(setup);
  setup.start();
  while (!rig.archiveHost.stalled()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  const auto start = std::chrono::steady_clock::now();
  setup.cancel();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  EXPECT_FALSE(setup.running());
  const auto states = rig.states(setup);
  EXPECT_EQ(states.at("runtime"), "skipped");
  for (const char* id : {"host", "model", "asr", "vad"}) EXPECT_EQ(states.at(id), "skipped") << id;
  EXPECT_FALSE(rig.snapshots.back().running);
  const std::string log = rig.home.log();
  EXPECT_NE(log.find("model-setup: host skipped quietly — the install was cancelled"), std::string::npos);
  EXPECT_NE(log.find("(all five: false)"), std::string::npos);

  const auto& e = setup.env();
  EXPECT_FALSE(fs::exists(wire::ModelsFolder::naming(e.support))) << "no runtime, half or whole";
  EXPECT_TRUE(fs::is_empty(e.tmpDir)) << "no partial download";
  EXPECT_FALSE(fs::exists(e.agentPath()));
  const auto receipts = setup.installed();
  EXPECT_TRUE(receipts.ollama) << "the inventory is taken even after a cancel";
  EXPECT_TRUE(receipts.isEmpty());
  rig.archiveHost.release();
}

TEST(SetupPass, BadDigestInstallsNothingAndTheSpeechRowSaysWhatToInstall) {
  PassRig rig;
  auto env = rig.env();
  env.pin = std::string(64, 'f');
  LocalModelSetup setup(env);
  // A helper as the speech tool answers where the system's speech model is missing.
  const std::string helper = (rig.home.path() / "helper").string();
  quorvan::testing::writeFile(helper,
                              "#!/bin/sh\n"
                              "echo '{\"component\":\"vad\",\"dir\":\"/x\",\"event\":\"done\",\"present\":false}'\n"
                              "echo '{\"component\":\"asr\",\"dir\":\"/usr/share/pocketsphinx/model/en-us\",\"event\":\"start\"}'\n"
                              "echo '{\"component\":\"asr\",\"event\":\"failed\",\"reason\":\"speech model folder incomplete: "
                              "/usr/share/pocketsphinx/model/en-us — install the pocketsphinx-en-us package\"}'\n"
                              "echo '{\"event\":\"done\",\"ok\":false}'\nexit 71\n");
  fs::permissions(helper, fs::perms::owner_all);
  setup.prefetchHelper = [helper] { return std::optional<std::string>(helper); };
  setup.dirazSeeder = [](const std::string&) { return std::string("nothing to seed"); };
  rig.watch(setup);
  setup.start();
  setup.wait();
  const auto states = rig.states(setup);
  EXPECT_EQ(states.at("runtime"), "skipped");
  EXPECT_EQ(states.at("host"), "skipped");
  EXPECT_EQ(states.at("model"), "skipped");
  EXPECT_EQ(states.at("asr"), "skipped");
  EXPECT_FALSE(fs::exists(wire::ModelsFolder::namingRuntime(env.support)));
  EXPECT_FALSE(fs::exists(env.agentPath()));
  EXPECT_FALSE(setup.installed().asrCacheDir) << "a folder outside ours is never a receipt";
  const std::string log = rig.home.log();
  EXPECT_NE(log.find("did not match its pinned fingerprint"), std::string::npos);
  EXPECT_NE(log.find("host skipped quietly — no runtime landed this run — nothing to supervise"), std::string::npos);
  EXPECT_NE(log.find("model skipped quietly — no model host this run — nothing to pull from"), std::string::npos);
  EXPECT_NE(log.find("install the pocketsphinx-en-us package"), std::string::npos);
  EXPECT_NE(log.find("model-prefetch: helper exit 71"), std::string::npos);
}

// A build that records no tested archive of the host asks no address for one.
TEST(SetupPass, WithoutAPinnedArchiveNothingIsFetched) {
  PassRig rig;
  auto env = rig.env();
  env.pin.clear();
  LocalModelSetup setup(env);
  setup.prefetchHelper = [] { return std::optional<std::string>(); };
  setup.dirazSeeder = [](const std::string&) { return std::string("nothing to seed"); };
  rig.watch(setup);
  setup.start();
  setup.wait();
  EXPECT_EQ(rig.states(setup).at("runtime"), "skipped");
  EXPECT_EQ(rig.archiveHost.asked(), 0);
  EXPECT_NE(rig.home.log().find("this build names no tested archive of the model host to download"), std::string::npos);
  EXPECT_FALSE(fs::exists(wire::ModelsFolder::namingRuntime(env.support)));
}

TEST(SetupPass, CancelBeforeAnyPassSaysNothing) {
  SetupHome home;
  LocalModelSetup setup(home.env);
  setup.cancel();
  EXPECT_EQ(home.log().find("cancel requested"), std::string::npos);
}

}  // namespace
}  // namespace quorvan::localmodels
