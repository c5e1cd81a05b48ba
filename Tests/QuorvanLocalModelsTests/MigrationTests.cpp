#include <gtest/gtest.h>

#include <filesystem>

#include "QuorvanFoundations/Sha256.h"
#include "QuorvanLocalModels/HostAgent.h"
#include "QuorvanLocalModels/LocalModelSetup.h"
#include "QuorvanLocalModels/ModelLayoutMigration.h"
#include "QuorvanLocalModels/ModelMigration.h"
#include "QuorvanLocalModels/ModelStore.h"
#include "SetupFixtures.h"

namespace quorvan::localmodels {
namespace {

namespace fs = std::filesystem;
using quorvan::testing::readFile;
using quorvan::testing::writeFile;
using testing::SetupHome;
using Kind = ModelLayoutMigration::Outcome::Kind;


// The live file seams over a made-up old layout, with a host that restarts (a new pid
// that lists the naming model) only when told to.
struct LayoutRig {
  SetupHome home;
  LocalModelSetup setup{home.env};
  std::optional<kit::LocalModelsProgress::Receipts> receipts;
  bool hostComesBack = true;
  int pid = 100;
  std::vector<std::pair<std::string, std::optional<std::string>>> written;

  std::string instance() const { return home.env.instanceRoot(); }
  ModelLayoutMigration::Seams seams() {
    auto s = setup.liveLayoutSeams(receipts);
    s.writePlist = [this](const std::string& binary, const std::optional<std::string>& store) {
      written.push_back({binary, store});
      writeFile(home.env.agentPath(), HostAgent::unitText(binary, "/l/log", store));
    };
    s.reload = [this] {
      if (hostComesBack) ++pid;
    };
    s.readPid = [this] { return std::optional<int>(pid); };
    s.tags = [] { return std::optional<std::vector<std::string>>({std::string(wire::LocalModel::titleModel)}); };
    s.ping = [](const std::string&) { return true; };
    s.pause = [](double) {};
    return s;
  }
};

TEST(ModelLayoutMigration, Decisions) {
  SetupHome home;
  const std::string s = home.env.support;
  const std::string inst = home.env.instanceRoot();
  auto decide = [&](std::optional<std::string> cache = std::nullopt) {
    return ModelLayoutMigration::decide(
        s, [](const std::string& p) { return fs::exists(p); },
        [](const std::string& p) {
          std::vector<std::string> out;
          std::error_code ec;
          for (fs::directory_iterator it(p, ec), end; !ec && it != end; it.increment(ec))
            out.push_back(it->path().filename().string());
          return out;
        },
        cache);
  };
  EXPECT_EQ(decide(), ModelLayoutMigration::Decision::fresh);
  fs::create_directories(inst + "/models");
  EXPECT_EQ(decide(), ModelLayoutMigration::Decision::fresh) << "the new folder is not the old one, by name";
  fs::create_directories(inst + "/Models.m1575-moving");
  EXPECT_EQ(decide(), ModelLayoutMigration::Decision::migrate);
  fs::create_directories(inst + "/models/naming");
  EXPECT_EQ(decide(), ModelLayoutMigration::Decision::nothing) << "the new layout stands and no old runtime";
  fs::create_directories(inst + "/ollama");
  EXPECT_EQ(decide(), ModelLayoutMigration::Decision::migrate);
}

TEST(ModelLayoutMigration, SpeakerModelsMoveFirstAndTheRuntimeWaitsForOurStore) {
  LayoutRig rig;
  const std::string inst = rig.instance();
  writeFile(fs::path(inst) / "Models/diraz/seg.bin", "seg");
  writeFile(fs::path(inst) / "ollama/ollama", "bin");
  writeFile(rig.home.env.agentPath(), "[Service]\nExecStart=" + inst + "/ollama/ollama serve\n");
  rig.receipts = kit::LocalModelsProgress::Receipts{};
  rig.receipts->dirazDir = inst + "/Models/diraz";
  const auto outcome = ModelLayoutMigration(rig.seams()).run();
  EXPECT_EQ(outcome.kind, Kind::runtimePending);
  EXPECT_EQ(outcome.moved, (std::vector<std::string>{"voices"}));
  EXPECT_EQ(readFile(fs::path(inst) / "models/voices/diraz/seg.bin"), "seg");
  EXPECT_FALSE(fs::exists(fs::path(inst) / "Models"));
  EXPECT_FALSE(fs::exists(fs::path(inst) / "Models.m1575-moving"));
  EXPECT_TRUE(fs::exists(fs::path(inst) / "ollama/ollama")) << "the runtime waits";
  EXPECT_FALSE(fs::exists(fs::path(inst) / "models/naming"));
  EXPECT_EQ(rig.setup.installed().dirazDir, inst + "/models/voices/diraz") << "the receipts are repointed";
}

TEST(ModelLayoutMigration, RuntimeMovesAndComesBackOrIsPutBack) {
  for (const bool comesBack : {true, false}) {
    LayoutRig rig;
    rig.hostComesBack = comesBack;
    const std::string inst = rig.instance();
    writeFile(fs::path(inst) / "ollama/ollama", "bin");
    writeFile(fs::path(inst) / "ollama/models/manifests/x", "m");
    const std::string oldUnit = "[Service]\nExecStart=" + inst + "/ollama/ollama serve\nEnvironment=OLLAMA_MODELS=/srv/old\n";
    writeFile(rig.home.env.agentPath(), oldUnit);
    rig.receipts = kit::LocalModelsProgress::Receipts{};
    rig.receipts->runtimeDir = inst + "/ollama";
    const auto outcome = ModelLayoutMigration(rig.seams()).run();
    const std::string store = inst + "/models/naming/store";
    ASSERT_FALSE(rig.written.empty());
    EXPECT_EQ(rig.written.front(), (std::pair<std::string, std::optional<std::string>>{
                                       wire::ModelsFolder::namingBinary(rig.home.env.support), store}));
    if (comesBack) {
      EXPECT_EQ(outcome.kind, Kind::migrated);
      EXPECT_EQ(outcome.moved, (std::vector<std::string>{"naming"}));
      EXPECT_EQ(readFile(fs::path(store) / "manifests/x"), "m");
      EXPECT_FALSE(fs::exists(fs::path(inst) / "ollama"));
      EXPECT_EQ(rig.setup.installed().runtimeDir, wire::ModelsFolder::namingRuntime(rig.home.env.support));
    } else {
      EXPECT_EQ(outcome.kind, Kind::rolledBack);
      EXPECT_EQ(readFile(fs::path(inst) / "ollama/ollama"), "bin");
      EXPECT_EQ(readFile(fs::path(inst) / "ollama/models/manifests/x"), "m");
      EXPECT_FALSE(fs::exists(fs::path(inst) / "models/naming"));
      EXPECT_EQ(rig.written.back(), (std::pair<std::string, std::optional<std::string>>{inst + "/ollama/ollama", "/srv/old"}));
      EXPECT_NE(rig.home.log().find("no host came back on our folder within 30s"), std::string::npos);
    }
  }
}

TEST(ModelLayoutMigration, RefusesToMergeTwoStores) {
  LayoutRig rig;
  const std::string inst = rig.instance();
  writeFile(fs::path(inst) / "ollama/models/manifests/x", "old");
  writeFile(fs::path(inst) / "models/naming/store/manifests/x", "new");
  const std::string binary = wire::ModelsFolder::namingBinary(rig.home.env.support);
  writeFile(binary, "bin");
  writeFile(binary + ".sha256", engine::Sha256::hex("bin") + "\n");
  writeFile(rig.home.env.agentPath(), "[Service]\nExecStart=/usr/bin/ollama serve\nEnvironment=OLLAMA_MODELS=/m\n");
  const auto outcome = ModelLayoutMigration(rig.seams()).run();
  EXPECT_EQ(outcome.kind, Kind::moveFailed);
  EXPECT_EQ(readFile(fs::path(inst) / "ollama/models/manifests/x"), "old");
  EXPECT_EQ(readFile(fs::path(inst) / "models/naming/store/manifests/x"), "new");
  EXPECT_TRUE(rig.written.empty()) << "a failed move never touches the unit";
}

// An old host home with the earlier model, after the new one was pulled into it.
void plantOldHome(const fs::path& home) {
  writeFile(home / "models/blobs/sha256-old", std::string(4000, 'o'));
  writeFile(home / "models/blobs/sha256-new", std::string(900, 'n'));
  writeFile(home / "models/manifests/registry.ollama.ai/library/gemma3/4b", R"({"layers":[{"digest":"sha256:old"}]})");
  writeFile(home / "models/manifests/registry.ollama.ai/plumewick/gemma3-4b-text/latest",
            R"({"layers":[{"digest":"sha256:new"}]})");
}

TEST(ModelMigration, MovesThenDeletesOnlyWhatWasOurs) {
  struct Case {
    bool pull, back;
    std::optional<bool> ours;
    ModelMigration::Outcome::Kind kind;
    std::int64_t freed;
  };
  const Case cases[] = {
      {false, true, true, ModelMigration::Outcome::Kind::pullFailed, 0},
      {true, true, true, ModelMigration::Outcome::Kind::migrated, 4000},
      {true, true, false, ModelMigration::Outcome::Kind::migrated, 0},
      {true, false, true, ModelMigration::Outcome::Kind::rolledBack, 0},
  };
  for (const auto& c : cases) {
    SetupHome home;
    const fs::path old = home.path() / ".ollama";
    plantOldHome(old);
    const std::string ours = home.env.ourStore();
    int pid = 10;
    std::vector<std::optional<std::string>> plists;
    ModelMigration::Seams s;
    s.plistText = [] { return std::optional<std::string>("[Service]\nExecStart=/usr/bin/ollama serve\n"); };
    s.ourModelsDir = [&] { return ours; };
    s.hostFolder = [&] { return old.string(); };
    s.receipts = [&] {
      kit::LocalModelsProgress::Receipts r;
      r.oldModelWasOurs = c.ours;
      return std::optional<kit::LocalModelsProgress::Receipts>(r);
    };
    s.tags = [] {
      return std::optional<std::vector<std::string>>({"gemma3:4b", std::string(wire::LocalModel::titleModel)});
    };
    s.pull = [&](const std::string&) { return c.pull; };
    s.ping = [](const std::string&) { return true; };
    s.readPid = [&] { return std::optional<int>(pid); };
    s.writePlist = [&](const std::optional<std::string>& dir) { plists.push_back(dir); };
    s.reload = [&] {
      if (c.back) ++pid;
    };
    s.pause = [](double) {};
    s.log = [](const std::string&) {};
    const auto outcome = ModelMigration(s).run();
    EXPECT_EQ(outcome.kind, c.kind);
    EXPECT_EQ(outcome.freed, c.freed);
    if (c.kind == ModelMigration::Outcome::Kind::pullFailed) {
      EXPECT_TRUE(plists.empty());
      EXPECT_FALSE(fs::exists(ours + "/manifests"));
      continue;
    }
    EXPECT_TRUE(fs::exists(ours + "/manifests/registry.ollama.ai/plumewick/gemma3-4b-text/latest"));
    EXPECT_EQ(fs::exists(old / "models/blobs/sha256-old"), c.freed == 0);
    if (c.kind == ModelMigration::Outcome::Kind::rolledBack) {
      EXPECT_EQ(plists, (std::vector<std::optional<std::string>>{ours, std::nullopt}));
    }
  }
  EXPECT_EQ(ModelMigration::decide(std::nullopt), ModelMigration::Decision::fresh);
  EXPECT_EQ(ModelMigration::decide(std::string("[Service]\n")), ModelMigration::Decision::migrate);
  EXPECT_EQ(ModelMigration::decide(std::string("[Service]\nEnvironment=OLLAMA_MODELS=/x\n")), ModelMigration::Decision::nothing);
  EXPECT_FALSE(ModelMigration::mayDeleteOldModel(std::nullopt));
}

}  // namespace
}  // namespace quorvan::localmodels
