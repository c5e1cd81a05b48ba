#include <filesystem>
#include <gtest/gtest.h>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

#include "Fixtures/TempDir.h"
#include "QuorvanEngine/Config.h"
#include "QuorvanFoundations/Error.h"
#include "QuorvanFoundations/PrivateFiles.h"
#include "QuorvanFoundations/UserFolders.h"
#include "QuorvanFoundations/Instance.h"
#include "QuorvanEngine/Profile/Profile.h"

using namespace quorvan::engine;
using quorvan::testing::TempDir;

TEST(Profile, TextsCasesAndSwitches) {
  EXPECT_EQ(Profile::fromRawValue("production"), Profile(Profile::production));
  EXPECT_EQ(Profile::fromRawValue("dev"), Profile(Profile::dev));
  for (const char* text : {"Production", "prod", "", "DEV"}) EXPECT_FALSE(Profile::fromRawValue(text)) << text;
  auto all = Profile::allCases();
  EXPECT_EQ(all[0], Profile::dev);
  EXPECT_EQ(all[1], Profile::production);

  Profile prod = Profile::production;
  EXPECT_TRUE(prod.burnsOnVerify() && prod.meetingAudioDefault() && prod.encryptionArmed());
  EXPECT_FALSE(prod.makesThumbnails());
  Profile dev = Profile::dev;
  EXPECT_FALSE(dev.burnsOnVerify() || dev.meetingAudioDefault() || dev.encryptionArmed());
  EXPECT_TRUE(dev.makesThumbnails());

  EXPECT_EQ(Profile::mark(), "quorvan-profile=" + std::string(Profile::current().rawValue()));
  EXPECT_EQ(Profile::current().rawValue(), std::string_view(QUORVAN_CONFIGURED_PROFILE));
  EXPECT_NE(std::hash<Profile>{}(Profile::dev), std::hash<Profile>{}(Profile::production));
}

TEST(Instance, NamesComposeFromTheBundlePrefix) {
  std::string prefix(Instance::bundlePrefix);
  for (auto id : {Instance::gatewayID, Instance::menubarID, Instance::settingsID, Instance::ollamaAgentLabel,
                  Instance::openWindowNotification})
    EXPECT_EQ(id.substr(0, prefix.size() + 1), prefix + ".") << id;
  EXPECT_EQ(Instance::gatewayID, prefix + ".gateway");
  EXPECT_EQ(Instance::logSubsystem, Instance::bundlePrefix);
  EXPECT_EQ(Instance::daemonLogName, std::string(Instance::logStem) + ".log");
  EXPECT_EQ(Instance::traceLogName, "quorvan-trace.log");
  EXPECT_EQ(Instance::dotRoot, "~/" + std::string(Instance::dotRootName));

  std::set<std::string_view> ids(Instance::allOwnBundleIDs.begin(), Instance::allOwnBundleIDs.end());
  EXPECT_EQ(ids.size(), 6u);
  for (const char* suffix : {".gateway", ".dev.gateway", ".settings", ".dev.settings", ".menubar", ".dev.menubar"})
    EXPECT_TRUE(Instance::isOwnBundleID(prefix + suffix)) << suffix;
  EXPECT_EQ(std::set<std::string_view>(Instance::allSupportDirNames.begin(), Instance::allSupportDirNames.end()),
            (std::set<std::string_view>{"Quorvan", "Quorvan Dev"}));

  EXPECT_EQ(Instance::daemonLogPath("/home/u"), "/home/u/.local/state/Quorvan/quorvan.log");
  EXPECT_EQ(Instance::daemonLogPath("/home/u/"), "/home/u//.local/state/Quorvan/quorvan.log");
  EXPECT_EQ(Instance::supportRoot("/home/u/.local/share"), "/home/u/.local/share/Quorvan");
}

class SupportRootTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folders_ = UserFolders::underHome(home_.path().string());
    folders_.dataHome = (home_ / "data").string();  // a custom XDG_DATA_HOME
    UserFolders::setCurrent(folders_);
    std::filesystem::create_directories(folders_.dataHome + "/Quorvan/store");
    std::filesystem::create_symlink(folders_.dataHome + "/Quorvan", home_ / "link");
  }
  void TearDown() override { UserFolders::setCurrent(std::nullopt); }
  TempDir home_;
  UserFolders folders_;
};

TEST_F(SupportRootTest, RecognisesSupportFoldersAndWhatIsInside) {
  const std::string data = folders_.dataHome;
  struct Case {
    std::string path;
    bool under;
  };
  const Case cases[] = {
      {data + "/Quorvan", true},
      {data + "/Quorvan/", true},
      {data + "/Quorvan/store/deep/quorvan.db", true},
      {data + "/Quorvan Dev/x.db", true},
      {data + "/Quorvan/store/../../Quorvan/x", true},
      {(home_ / "link/store/x.db").string(), true},  // reaches the support folder through a link
      {"/home/other/.local/share/Quorvan/x.db", true},
      {data + "/QuorvanOld/x.db", false},
      {data + "/Quorvan Devices/x", false},
      {data + "/quorvan/x", false},
      {data + "/Quorvan/../elsewhere", false},
      {"/tmp/x.db", false},
      {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(Instance::isUnderAnySupportRoot(c.path), c.under) << c.path;

  // A leading tilde is the (injected) home folder.
  std::filesystem::create_directories(home_ / ".local/share/Quorvan");
  EXPECT_TRUE(Instance::isUnderAnySupportRoot("~/.local/share/Quorvan/x.db"));
  EXPECT_FALSE(Instance::isUnderAnySupportRoot("~/Quorvan/x.db"));
}

TEST(UserFolders, TemporaryFolderIsPrivateAndOwned) {
  TempDir home;
  UserFolders f = UserFolders::underHome(home.path().string());
  std::filesystem::create_directories(f.tmpDir);
  std::string tmp = f.temporaryFolder();
  EXPECT_EQ(tmp, f.tmpDir + "/quorvan-" + std::to_string(getuid()));
  EXPECT_EQ(PrivateFiles::modeOf(tmp), 0700u);
  ::chmod(tmp.c_str(), 0777);  // loosened by someone: tightened again
  EXPECT_EQ(f.temporaryFolder(), tmp);
  EXPECT_EQ(PrivateFiles::modeOf(tmp), 0700u);

  // A file planted under the name is refused.
  UserFolders g = UserFolders::underHome((home / "g").string());
  std::filesystem::create_directories(g.tmpDir);
  quorvan::testing::writeFile(g.tmpDir + "/quorvan-" + std::to_string(getuid()), "");
  EXPECT_THROW(g.temporaryFolder(), quorvan::SystemError);

  // A folder of another user is refused (only root can stage that here).
  if (getuid() == 0) {
    ::chown(tmp.c_str(), 12345, 12345);
    EXPECT_THROW(f.temporaryFolder(), quorvan::SystemError);
    ::chown(tmp.c_str(), 0, 0);
  }

  // The runtime folder wins when there is one.
  f.runtimeDir = (home / "run").string();
  EXPECT_EQ(f.temporaryFolder(), f.runtimeDir);

  EXPECT_EQ(f.logsDir(), home.path().string() + "/.local/state/Quorvan");
  EXPECT_TRUE(f.ensureLogsDir());
  EXPECT_EQ(PrivateFiles::modeOf(f.logsDir()), 0700u);
}

TEST(Config, CadencesThatOtherCodeDependsOn) {
  static_assert(Config::Cpu::tickSeconds == 300);
  static_assert(Config::Transcripts::maxReadBytes == 8 * 1024 * 1024);
  static_assert(Config::Transcripts::snapshotMaxBytes == 64LL * 1024 * 1024);
  static_assert(Config::Beat::reelFrameCap * Config::Beat::reelEverySeconds == 6 * 3600);
  SUCCEED();
}
