#include <filesystem>
#include <gtest/gtest.h>
#include <unistd.h>

#include "Fixtures/TempDir.h"
#include "QuorvanFoundations/InstallLayout.h"
#include "QuorvanResources/DirazSeed.h"
#include "QuorvanResources/ResourceBundle.h"
#include "QuorvanResources/RunbookFolder.h"

using namespace quorvan::resources;
using quorvan::testing::readFile;
using quorvan::testing::TempDir;
using quorvan::testing::writeFile;
namespace fs = std::filesystem;
namespace InstallLayout = quorvan::engine::InstallLayout;

TEST(ResourceBundle, AppResourcesOfInstalledExecutables) {
  struct Case {
    const char* exe;
    std::optional<std::string> resources;
  };
  const Case cases[] = {
      {"/opt/quorvan/bin/quorvan-menu", "/opt/quorvan/share/quorvan"},
      {"/home/u/.local/libexec/quorvan/quorvan", "/home/u/.local/share/quorvan"},
      {"/home/u/.local/bin/../bin/quorvan-mcp", "/home/u/.local/share/quorvan"},
      {"/opt/tools/quorvan", std::nullopt},
      {"/opt/x/quorvan/quorvan", std::nullopt},  // a "quorvan" folder that is not under libexec
      {"/bin", std::nullopt},
      {"relative/bin/x", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(ResourceBundle::appResources(c.exe), c.resources) << c.exe;
  EXPECT_EQ(InstallLayout::defaultUserRoot("/home/u"), "/home/u/.local");
  auto self = InstallLayout::currentExecutable();
  ASSERT_TRUE(self);
  EXPECT_TRUE(fs::exists(*self));
}

TEST(ResourceBundle, RootsAreOrderedAndDeduplicated) {
  EXPECT_EQ(ResourceBundle::roots(std::string("/r/bin/quorvan-menu")),
            (std::vector<std::string>{"/r/share/quorvan", "/r/bin"}));
  EXPECT_EQ(ResourceBundle::roots(std::string("/build/Apps/x")), (std::vector<std::string>{"/build/Apps"}));
  // Paths are judged after "." and ".." are resolved.
  EXPECT_EQ(ResourceBundle::roots(std::string("/r/lib/../bin/./x")),
            (std::vector<std::string>{"/r/share/quorvan", "/r/lib/../bin/."}));
  EXPECT_TRUE(ResourceBundle::roots(std::nullopt).empty());
  EXPECT_FALSE(ResourceBundle::roots().empty());
}

TEST(ResourceBundle, FindTakesTheFirstFolderThatExists) {
  TempDir dir;
  const std::string a = (dir / "a").string(), b = (dir / "b").string();
  fs::create_directories(dir / "b/Quorvan_QuorvanEngine.bundle");
  fs::create_directories(dir / "a");
  writeFile(dir / "a/Quorvan_QuorvanEngine.bundle", "a file, not a bundle");
  EXPECT_EQ(ResourceBundle::candidates("Quorvan_QuorvanEngine", {a, b}),
            (std::vector<std::string>{a + "/Quorvan_QuorvanEngine.bundle", b + "/Quorvan_QuorvanEngine.bundle"}));
  EXPECT_EQ(ResourceBundle::find("Quorvan_QuorvanEngine", {a, b}), b + "/Quorvan_QuorvanEngine.bundle");
  EXPECT_EQ(ResourceBundle::require("Quorvan_QuorvanEngine", {a, b}), b + "/Quorvan_QuorvanEngine.bundle");
  EXPECT_FALSE(ResourceBundle::find("Quorvan_QuorvanSettings", {a, b}));
  EXPECT_EQ(ResourceBundle::missingMessage("X", {"/p/X.bundle", "/q/X.bundle"}),
            "could not load resource bundle X.bundle \u2014 tried:\n  /p/X.bundle\n  /q/X.bundle");
}

TEST(RunbookFolder, IsTheRunbooksFolderOfTheEnginesBundleWhereverTheLookupFindsIt) {
  TempDir dir;
  const std::string a = (dir / "a").string(), b = (dir / "b").string();
  EXPECT_EQ(runbookFolder({a, b}), std::nullopt);
  fs::create_directories(dir / "b/Quorvan_QuorvanEngine.bundle/Runbooks");
  EXPECT_EQ(runbookFolder({a, b}), b + "/Quorvan_QuorvanEngine.bundle/Runbooks");
}

TEST(ResourceBundleDeathTest, RequireStopsTheProcessNamingEveryPlaceTried) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(ResourceBundle::require("Nowhere", {"/no/such/root", "/neither"}),
               "could not load resource bundle Nowhere.bundle .* tried:\n  /no/such/root/Nowhere.bundle\n  "
               "/neither/Nowhere.bundle");
}

class DirazSeedTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(source_ / "segmentation/weights");
    writeFile(source_ / "segmentation/model.json", "{\"v\":1}");
    writeFile(source_ / "segmentation/weights/w.bin", std::string(1000, 'w'));
    writeFile(source_ / "embedding.bin", std::string(234, 'e'));
  }
  std::vector<std::string> besideTarget() {
    std::vector<std::string> names;
    for (auto& e : fs::directory_iterator(target_.parent_path())) names.push_back(e.path().filename().string());
    return names;
  }
  TempDir dir_;
  fs::path source_ = dir_ / "share/quorvan/diraz";
  fs::path target_ = dir_ / "data/Quorvan/models/voices/diraz";
};

TEST_F(DirazSeedTest, SeedsAVerifiedCopyInOneRename) {
  EXPECT_EQ(DirazSeed::census(source_.string()), (DirazSeed::Census{3, 1241}));
  auto outcome = DirazSeed::seed(source_.string(), target_.string());
  EXPECT_EQ(outcome, DirazSeed::Outcome(DirazSeed::Seeded{3, 1241}));
  EXPECT_EQ(DirazSeed::census(target_.string()), (DirazSeed::Census{3, 1241}));
  EXPECT_EQ(readFile(target_ / "segmentation/model.json"), "{\"v\":1}");
  EXPECT_EQ(besideTarget(), std::vector<std::string>{"diraz"});  // no ".seeding-" folder left
  EXPECT_EQ(DirazSeed::describe(outcome), "seeded 3 files (1241 bytes)");

  // A second seed finds the models in place.
  EXPECT_EQ(DirazSeed::seed(source_.string(), target_.string()), DirazSeed::Outcome(DirazSeed::Present{}));
}

TEST_F(DirazSeedTest, AnEmptyTargetIsReplaced) {
  fs::create_directories(target_);
  EXPECT_EQ(DirazSeed::seed(source_.string(), target_.string()), DirazSeed::Outcome(DirazSeed::Seeded{3, 1241}));
}

TEST_F(DirazSeedTest, ATargetWithContentIsLeftAlone) {
  fs::create_directories(target_);
  writeFile(target_ / "mine.bin", "x");
  EXPECT_EQ(DirazSeed::seed(source_.string(), target_.string()), DirazSeed::Outcome(DirazSeed::Present{}));
  EXPECT_EQ(DirazSeed::census(target_.string()), (DirazSeed::Census{1, 1}));
}

TEST_F(DirazSeedTest, ASourceWithoutFilesIsMissing) {
  const fs::path empty = dir_ / "empty";
  fs::create_directories(empty / "a/b");
  EXPECT_EQ(DirazSeed::seed(empty.string(), target_.string()), DirazSeed::Outcome(DirazSeed::BundleMissing{empty.string()}));
  EXPECT_EQ(DirazSeed::seed((dir_ / "none").string(), target_.string()),
            DirazSeed::Outcome(DirazSeed::BundleMissing{(dir_ / "none").string()}));
  EXPECT_FALSE(fs::exists(target_));
  EXPECT_EQ(DirazSeed::census((dir_ / "none").string()), (DirazSeed::Census{0, 0}));
}

TEST_F(DirazSeedTest, AShortCopyFailsVerificationAndLeavesNothing) {
  auto shortCopy = [](const std::string& from, const std::string& to) {
    fs::copy(from, to, fs::copy_options::recursive);
    fs::remove(fs::path(to) / "embedding.bin");
  };
  auto outcome = DirazSeed::seed(source_.string(), target_.string(), shortCopy);
  EXPECT_EQ(outcome, DirazSeed::Outcome(DirazSeed::Failed{"verify failed: files 3\u21922 bytes 1241\u21921007"}));
  EXPECT_FALSE(fs::exists(target_));
  EXPECT_EQ(besideTarget(), std::vector<std::string>{});
}

TEST_F(DirazSeedTest, ACopyErrorIsReportedAndCleanedUp) {
  auto failing = [](const std::string& from, const std::string& to) {
    fs::copy(from, to, fs::copy_options::recursive);
    throw fs::filesystem_error("copy failed", std::make_error_code(std::errc::no_space_on_device));
  };
  auto outcome = DirazSeed::seed(source_.string(), target_.string(), failing);
  ASSERT_TRUE(std::holds_alternative<DirazSeed::Failed>(outcome));
  EXPECT_NE(std::get<DirazSeed::Failed>(outcome).reason.find("copy failed"), std::string::npos);
  EXPECT_EQ(besideTarget(), std::vector<std::string>{});
  EXPECT_EQ(DirazSeed::sourceDir("/r/share/quorvan"), "/r/share/quorvan/diraz");
  EXPECT_EQ(DirazSeed::targetDir("/h/.local/share/Quorvan"), "/h/.local/share/Quorvan/models/voices/diraz");
}

namespace quorvan::resources {
namespace {

TEST(DirazSeedAtBoot, SeedsFromTheInstallRootOnceAndNeverFromABuildTree) {
  quorvan::testing::TempDir dir;
  namespace fs = std::filesystem;
  fs::create_directories(dir / "root/share/quorvan/diraz");
  quorvan::testing::writeFile(dir / "root/share/quorvan/diraz/segmentation.json", "{}");
  const std::string support = (dir / "data/Quorvan").string();
  const std::string daemon = (dir / "root/libexec/quorvan/quorvan").string();
  const std::string target = DirazSeed::targetDir(support);

  EXPECT_EQ(DirazSeed::seedAtBoot((dir / "build/ci/Apps/quorvan/quorvan").string(), support).rfind(
                "diraz seed: not running from an install root", 0),
            0u);
  EXPECT_EQ(DirazSeed::seedAtBoot(std::nullopt, support).rfind("diraz seed: not running", 0), 0u);
  EXPECT_FALSE(fs::exists(target));

  const auto first = DirazSeed::seedAtBoot(daemon, support);
  EXPECT_EQ(first.rfind("diraz seed: 1 file(s), 2 bytes from the install → " + target, 0), 0u) << first;
  EXPECT_TRUE(fs::exists(fs::path(target) / "segmentation.json"));
  EXPECT_EQ(DirazSeed::seedAtBoot(daemon, support), "diraz seed: " + target + " already has models — untouched (the refusal law)");

  fs::remove_all(dir / "root/share/quorvan/diraz");
  fs::remove_all(target);
  EXPECT_EQ(DirazSeed::seedAtBoot(daemon, support).rfind("diraz seed: no staged models at ", 0), 0u);
}

}  // namespace
}  // namespace quorvan::resources
