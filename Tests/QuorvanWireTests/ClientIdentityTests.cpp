#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <set>

#include "Fixtures/TempDir.h"
#include "QuorvanFoundations/Error.h"
#include "QuorvanFoundations/UserFolders.h"
#include "QuorvanFoundations/Instance.h"
#include "QuorvanEngine/Profile/Profile.h"
#include "QuorvanWire/ClientInstance.h"
#include "QuorvanWire/ClientProfile.h"
#include "QuorvanWire/ClientVersion.h"
#include "QuorvanWire/LocalModel.h"

namespace quorvan::wire {
namespace {

namespace fs = std::filesystem;
namespace CI = ClientInstance;
namespace EI = engine::Instance;

// The daemon and the clients meet through these names: the two tables must agree.
TEST(ClientInstance, AgreesWithTheEnginesTable) {
  const std::pair<std::string_view, std::string_view> pairs[] = {
      {CI::bundlePrefix, EI::bundlePrefix},
      {CI::logSubsystem, EI::logSubsystem},
      {CI::gatewayID, EI::gatewayID},
      {CI::menubarID, EI::menubarID},
      {CI::settingsID, EI::settingsID},
      {CI::ollamaAgentLabel, EI::ollamaAgentLabel},
      {CI::openWindowNotification, EI::openWindowNotification},
      {CI::productName, EI::productName},
      {CI::supportDirName, EI::supportDirName},
      {CI::dotRootName, EI::dotRootName},
      {CI::dotRoot, EI::dotRoot},
      {CI::logStem, EI::logStem},
      {CI::daemonLogName, EI::daemonLogName},
      {CI::traceLogName, EI::traceLogName},
      {CI::ollamaLogName, EI::ollamaLogName},
      {CI::segment, EI::segment},
      {CI::dataSuffix, EI::dataSuffix},
      {CI::displaySuffix, EI::displaySuffix},
      {CI::distDirName, EI::distDirName},
  };
  for (const auto& [client, engine] : pairs) EXPECT_EQ(client, engine);
  EXPECT_EQ(std::set<std::string_view>(CI::allSupportDirNames.begin(), CI::allSupportDirNames.end()),
            std::set<std::string_view>(EI::allSupportDirNames.begin(), EI::allSupportDirNames.end()));
  EXPECT_EQ(std::set<std::string_view>(CI::allOwnBundleIDs.begin(), CI::allOwnBundleIDs.end()),
            std::set<std::string_view>(EI::allOwnBundleIDs.begin(), EI::allOwnBundleIDs.end()));
  EXPECT_EQ(CI::daemonLogPath("/home/a"), EI::daemonLogPath("/home/a"));
  EXPECT_EQ(CI::supportRoot("/d"), EI::supportRoot("/d"));
  EXPECT_EQ(ClientProfiles::current() == ClientProfile::production,
            engine::Profile::current() == engine::Profile(engine::Profile::production));
}

TEST(ClientInstance, NamesAndPaths) {
  const std::string prefix(CI::bundlePrefix);
  EXPECT_TRUE(prefix.ends_with(".quorvan"));
  for (auto id : {CI::gatewayID, CI::menubarID, CI::settingsID, CI::ollamaAgentLabel, CI::openWindowNotification,
                  CI::journeyVisibleNotification})
    EXPECT_TRUE(id.starts_with(prefix + ".")) << id;
  EXPECT_EQ(CI::journeyVisibleNotification, prefix + ".journey-visible");
  EXPECT_EQ(std::set<std::string_view>(CI::allOwnBundleIDs.begin(), CI::allOwnBundleIDs.end()).size(), 6u);
  EXPECT_EQ(CI::databaseName, "data.db");
  EXPECT_EQ(CI::runbooksRoot, "~/.quorvan/runbooks");
  EXPECT_EQ(CI::daemonLogPath("/home/a"), "/home/a/.local/state/Quorvan/quorvan.log");

  testing::TempDir tmp;
  engine::UserFolders::setCurrent(engine::UserFolders::underHome(tmp.path().string()));
  EXPECT_EQ(CI::dotRoot, "~/.quorvan");  // keeps its tilde
  EXPECT_EQ(CI::dotRootExpanded(), tmp.path().string() + "/.quorvan");
  EXPECT_EQ(CI::runbooksRootExpanded(), tmp.path().string() + "/.quorvan/runbooks");
  EXPECT_EQ(ModelsFolder::defaultSupport(), tmp.path().string() + "/.local/share");
  engine::UserFolders::setCurrent(std::nullopt);
}

TEST(ClientInstance, IsUnderAnySupportRoot) {
  testing::TempDir tmp;
  const fs::path home = tmp.path();
  engine::UserFolders::setCurrent(engine::UserFolders::underHome(home.string()));
  const fs::path support = home / ".local/share/Quorvan";
  fs::create_directories(support / "models");
  fs::create_directories(home / ".local/share/Quorvan Dev/x");
  fs::create_directories(home / ".local/share/QuorvanExtra");
  fs::create_directories(home / "elsewhere");
  fs::create_directory_symlink(support, home / "elsewhere/link");

  struct Case {
    std::string path;
    bool under;
  };
  const Case cases[] = {
      {"~/.local/share/Quorvan", true},
      {support.string() + "/models/data.db", true},
      {(home / ".local/share/Quorvan Dev/x").string(), true},
      {(home / ".local/share/QuorvanExtra").string(), false},
      {(home / ".local/share/QuorvanExtra/a").string(), false},
      {(home / "elsewhere/link/models").string(), true},
      {(home / "elsewhere/../.local/share/Quorvan").string(), true},
      {(home / "elsewhere").string(), false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(CI::isUnderAnySupportRoot(c.path), c.under) << c.path;
  engine::UserFolders::setCurrent(std::nullopt);
}

TEST(ClientProfile, TextsAndStoreMode) {
  EXPECT_EQ(json::fromRawText<ClientProfile>("production"), ClientProfile::production);
  EXPECT_EQ(json::fromRawText<ClientProfile>("dev"), ClientProfile::dev);
  for (const char* bad : {"Production", "prod", ""}) EXPECT_EQ(json::fromRawText<ClientProfile>(bad), std::nullopt);
  EXPECT_EQ(json::allCases<ClientProfile>(), (std::vector<ClientProfile>{ClientProfile::dev, ClientProfile::production}));

  testing::TempDir tmp;
  const fs::path file = tmp.path() / "a/b/marker.json";
  ClientStoreMode::write("one", file.string());
  auto modeOf = [](const fs::path& p) {
    struct stat st {};
    ::stat(p.c_str(), &st);
    return st.st_mode & 07777;
  };
  EXPECT_EQ(testing::readFile(file), "one");
  EXPECT_EQ(modeOf(file), ClientStoreMode::file);
  EXPECT_EQ(modeOf(tmp.path() / "a"), ClientStoreMode::folder);
  EXPECT_EQ(modeOf(tmp.path() / "a/b"), ClientStoreMode::folder);
  ClientStoreMode::write("two", file.string());
  EXPECT_EQ(testing::readFile(file), "two");
  // A path that cannot be a folder fails with the file system's error.
  EXPECT_THROW(ClientStoreMode::write("x", (file / "below").string()), quorvan::SystemError);
  EXPECT_EQ(testing::readFile(file), "two");
}

TEST(ClientVersion, Shaped) {
  const std::pair<std::optional<std::string>, std::optional<std::string>> cases[] = {
      {" 1.4.2\n", "1.4.2"}, {"1.4", "1.4"}, {"12", "12"},        {"1.04", "1.04"},   {"1..4", std::nullopt},
      {".1", std::nullopt},  {"1.4.", std::nullopt}, {"v1.4", std::nullopt}, {"2.0 beta", std::nullopt},
      {"", std::nullopt},    {" \n", std::nullopt},  {std::nullopt, std::nullopt}, {"1.٤", std::nullopt},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(ClientVersion::shaped(in), out) << in.value_or("(none)");
}

TEST(ClientVersion, ResolveFromTheInstallRoot) {
  using ClientVersion::Path;
  std::map<Path, std::string> files;
  auto reader = [&](const Path& p) -> std::optional<std::string> {
    auto it = files.find(p);
    return it == files.end() ? std::nullopt : std::optional<std::string>(it->second);
  };
  auto exists = [&](const Path& p) { return files.count(p) > 0; };
  auto resolve = [&](std::optional<Path> exe) { return ClientVersion::resolve(exe, reader, reader, exists); };

  EXPECT_EQ(ClientVersion::installManifest("/opt/q/bin/quorvan-menu"), Path("/opt/q/share/quorvan/install.json"));
  EXPECT_EQ(ClientVersion::installManifest("/opt/q/libexec/quorvan/quorvand"), Path("/opt/q/share/quorvan/install.json"));
  EXPECT_EQ(ClientVersion::installManifest("/opt/q/libexec/quorvand"), std::nullopt);
  EXPECT_EQ(ClientVersion::installManifest("/opt/q/tools/quorvan/x"), std::nullopt);
  EXPECT_EQ(ClientVersion::installManifest("/w/build/dev/Apps/x"), std::nullopt);

  files["/opt/q/share/quorvan/install.json"] = "2.1.0";
  EXPECT_EQ(resolve(Path("/opt/q/bin/quorvan-menu")), "2.1.0");
  // A manifest version that does not shape falls back to the VERSION walk.
  files["/opt/q/share/quorvan/install.json"] = "2.0 beta";
  EXPECT_EQ(resolve(Path("/opt/q/bin/quorvan-menu")), "0");
  files["/opt/q/VERSION"] = "2.0.1\n";
  EXPECT_EQ(resolve(Path("/opt/q/bin/quorvan-menu")), "2.0.1");
  EXPECT_EQ(resolve(Path("/opt/q/libexec/quorvan/quorvand")), "2.0.1");
  EXPECT_EQ(resolve(std::nullopt), "0");
  // A VERSION that exists but does not shape gives "0", not a farther file.
  files["/opt/q/bin/VERSION"] = "nope";
  EXPECT_EQ(resolve(Path("/opt/q/bin/quorvan-menu")), "0");

  // Five folders above the executable's folder are searched, six are not.
  files.clear();
  files["/a/VERSION"] = "5";
  EXPECT_EQ(resolve(Path("/a/1/2/3/4/5/exe")), "5");
  EXPECT_EQ(resolve(Path("/a/1/2/3/4/5/6/exe")), "0");
  EXPECT_EQ(ClientVersion::versionFile("/a", 0, exists), Path("/a/VERSION"));
  EXPECT_EQ(ClientVersion::versionFile("/a/1", 0, exists), std::nullopt);
  EXPECT_EQ(ClientVersion::versionFile("/a/1", -4, exists), std::nullopt);
  files["/VERSION"] = "9";
  EXPECT_EQ(ClientVersion::versionFile("/x", 100, exists), Path("/VERSION"));
  EXPECT_EQ(ClientVersion::versionFile("/", 3, exists), Path("/VERSION"));
}

TEST(ClientVersion, LiveManifestAndCurrent) {
  testing::TempDir tmp;
  const fs::path manifest = tmp.path() / "install.json";
  testing::writeFile(manifest, R"({"version":"3.2","build":"77"})");
  EXPECT_EQ(ClientVersion::liveManifestVersion(manifest), "3.2");
  for (const char* bad : {R"({"version":3.2})", R"(["3.2"])", "not json", R"({"build":"1"})"}) {
    testing::writeFile(manifest, bad);
    EXPECT_EQ(ClientVersion::liveManifestVersion(manifest), std::nullopt) << bad;
  }
  EXPECT_EQ(ClientVersion::liveManifestVersion(tmp.path() / "missing.json"), std::nullopt);
  // The test program sits in a build folder: whatever it resolves to, it is stable and shaped.
  const std::string& v = ClientVersion::current();
  EXPECT_TRUE(v == "0" || ClientVersion::shaped(v) == v) << v;
  EXPECT_EQ(&ClientVersion::current(), &v);
}

}  // namespace
}  // namespace quorvan::wire
