#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "Fixtures/TempDir.h"
#include "QuorvanFoundations/UserFolders.h"
#include "QuorvanKit/LocalModelsDoor.h"
#include "QuorvanKit/ServiceManager.h"
#include "QuorvanKit/SetupLog.h"
#include "QuorvanMenuApp/LocalModelsPass.h"
#include "QuorvanWire/ClientInstance.h"

namespace quorvan::menu {
namespace {

namespace fs = std::filesystem;
using localmodels::LocalModelSetup;

// A setup whose workers answer at once: a runtime on the system, a host that answers,
// a model already there, no speech helper.
std::shared_ptr<LocalModelSetup> quickSetup(const std::string& home, std::shared_ptr<kit::ServiceManager> services) {
  localmodels::SetupEnv env;
  env.home = home;
  env.support = home + "/data";
  env.logsDir = home + "/logs";
  env.tmpDir = home + "/tmp";
  env.services = std::move(services);
  auto setup = std::make_shared<LocalModelSetup>(env);
  auto& w = setup->workers;
  w.migrate = [](localmodels::ModelMigration::Seams) { return localmodels::ModelMigration::Outcome{}; };
  w.migrateLayout = [](localmodels::ModelLayoutMigration::Seams) { return localmodels::ModelLayoutMigration::Outcome{}; };
  w.findRuntime = [] { return std::optional<std::string>("/usr/bin/ollama"); };
  w.hostAnswers = [] { return true; };
  w.probeModel = [] { return true; };
  w.inventory = [] { return kit::LocalModelsProgress::OllamaInventory{"/x", true, {}, 1}; };
  setup->prefetchHelper = [] { return std::nullopt; };
  return setup;
}

// The data folder is the daemon's to make: before it is there the pass starts nothing
// and makes nothing (it may be a mount point whose disk is still to come), and it starts
// by itself once the folder is there.
TEST(LocalModelsPass, WaitsForTheDataFolderTheDaemonMakes) {
  quorvan::testing::TempDir dir;
  engine::UserFolders::setCurrent(engine::UserFolders::underHome(dir.path().string()));
  auto services = std::make_shared<kit::FakeServiceManager>();
  auto setup = quickSetup(dir.path().string(), services);
  auto main = std::make_shared<kit::ManualMainQueue>();
  auto work = std::make_shared<kit::ManualWork>();
  LocalModelsPass pass({main, work, setup, [] {}, [](const std::string&) {}, {}});
  const fs::path folder = setup->env().instanceRoot();
  pass.launch();
  for (int look = 0; look < 3; ++look) {
    work->runAll();
    main->advance(LocalModelsPass::dataFolderLook);
  }
  EXPECT_FALSE(pass.started());
  EXPECT_FALSE(fs::exists(folder)) << "nothing is made in the daemon's place";
  fs::create_directories(folder);
  main->advance(LocalModelsPass::dataFolderLook);
  work->runAll();
  setup->wait();
  EXPECT_TRUE(pass.started());
  EXPECT_TRUE(kit::LocalModelsProgress::read(kit::LocalModelsProgress::path(setup->env().support)));
  engine::UserFolders::setCurrent(std::nullopt);
}

TEST(LocalModelsPass, StartsOncePerLaunchWritesProgressAndUndoesOnCancel) {
  quorvan::testing::TempDir dir;
  engine::UserFolders::setCurrent(engine::UserFolders::underHome(dir.path().string()));
  auto services = std::make_shared<kit::FakeServiceManager>();
  auto setup = quickSetup(dir.path().string(), services);
  // The data folder, as the daemon makes it (the pass writes its progress only there).
  fs::create_directories(fs::path(kit::LocalModelsProgress::path(setup->env().support)).parent_path());
  auto main = std::make_shared<kit::ManualMainQueue>();
  auto work = std::make_shared<kit::ManualWork>();
  bool quit = false;
  LocalModelsPass pass({main, work, setup, [&] { quit = true; }, [](const std::string&) {}, {}});

  pass.launch();
  pass.launch();
  EXPECT_EQ(work->runAll(), 1) << "one launch decision per launch";
  setup->wait();
  EXPECT_TRUE(pass.started());
  const std::string file = kit::LocalModelsProgress::path(setup->env().support);
  auto record = kit::LocalModelsProgress::read(file);
  ASSERT_TRUE(record);
  EXPECT_FALSE(record->running);
  EXPECT_EQ(record->rows[0].state, "done");

  // What would start or record at the next login goes before the app ends, whether or
  // not the settings app that asked is still there to do it.
  const std::string home = dir.path().string();
  const std::string product = wire::ClientInstance::supportRoot(setup->env().support);
  const std::vector<std::string> planted{home + "/.config/autostart/dev.quorvan.quorvan.menubar.desktop",
                                         product + "/terms-agreed", product + "/recovery-key-passed"};
  for (const auto& p : planted) {
    fs::create_directories(fs::path(p).parent_path());
    std::ofstream(p) << "";
  }
  pass.cancel();
  pass.cancel();
  EXPECT_EQ(work->runAll(), 1);
  for (const auto& p : planted) EXPECT_FALSE(fs::exists(p)) << p << " is left for the next login";
  main->runReady();
  EXPECT_TRUE(quit);
  EXPECT_FALSE(fs::exists(file)) << "the progress file goes with the cancel";
  EXPECT_TRUE(fs::exists(kit::LocalModelsDoor::receiptPath(setup->env().support)));
  kit::SetupLog::flush();
  engine::UserFolders::setCurrent(std::nullopt);
}

}  // namespace
}  // namespace quorvan::menu
