// Exported screens (private PNG files for agents) and the diagnostic relay.
#include <gtest/gtest.h>

#include <filesystem>

#include <sys/stat.h>

#include "Fixtures/TempDir.h"
#include "QuorvanFoundations/Json.h"
#include "QuorvanKit/DiagnosticRelay.h"
#include "QuorvanKit/ExportedScreens.h"

using namespace quorvan;
using namespace quorvan::kit;
namespace fs = std::filesystem;
using quorvan::testing::readFile;
using quorvan::testing::TempDir;
using quorvan::testing::writeFile;

namespace {
mode_t modeOf(const fs::path& p) {
  struct stat st {};
  ::lstat(p.c_str(), &st);
  return st.st_mode & 07777;
}
}  // namespace

TEST(ExportedScreens, NamesFiles) {
  EXPECT_EQ(ExportedScreens::folderName(), "quorvan-screens");
  EXPECT_EQ(ExportedScreens::fileName(42, "Safari \u2014 Docs/Page 1"), "moment-42-SafariDocsPage1.png");
  EXPECT_EQ(ExportedScreens::fileName(42, ""), "moment-42.png");
  EXPECT_EQ(ExportedScreens::fileName(42, "--/ !"), "moment-42.png");
  EXPECT_EQ(ExportedScreens::fileName(-3, "Caf\u00e9 \u6587\u66f8 \u0662"), "moment--3-Caf\u00e9\u6587\u66f8\u0662.png");
}

TEST(ExportedScreens, WritesPrivatelyAndNeverThroughALink) {
  TempDir dir;
  ExportedScreens screens{(dir / "quorvan-screens").string()};
  const std::string first = screens.write("one", 42, "Safari");
  EXPECT_EQ(first, (dir / "quorvan-screens/moment-42-Safari.png").string());
  EXPECT_EQ(modeOf(screens.folder), 0700u);
  EXPECT_EQ(modeOf(first), 0600u);
  screens.write("two", 42, "Safari");
  EXPECT_EQ(readFile(first), "two");
  EXPECT_EQ(std::distance(fs::directory_iterator(screens.folder), fs::directory_iterator{}), 1);

  fs::permissions(screens.folder, fs::perms(0755));
  screens.write("three", 1, "");
  EXPECT_EQ(modeOf(screens.folder), 0700u);

  fs::create_directories(dir / "target");
  ExportedScreens linked{(dir / "link/quorvan-screens").string()};
  fs::create_directories(dir / "link");
  fs::create_directory_symlink(dir / "target", linked.folder);
  try {
    linked.write("x", 1, "");
    FAIL() << "wrote through a link";
  } catch (const ExportedScreensFailure& e) {
    EXPECT_EQ(e.kind(), ExportedScreensFailure::Kind::notAFolder);
    EXPECT_EQ(std::string(e.what()), linked.folder + " is not a plain folder; nothing is written through it");
  }
  EXPECT_TRUE(fs::is_empty(dir / "target"));
  EXPECT_EQ(std::string(ExportedScreensFailure::unwritable("/p", EACCES).what()), "could not write /p: Permission denied");
}

TEST(ExportedScreens, ClearRemovesFilesAndLinksButNotFolders) {
  TempDir dir;
  ExportedScreens screens{(dir / "quorvan-screens").string()};
  screens.write("a", 1, "");
  writeFile(dir / "quorvan-screens/.moment-2.png.TEMP", "t");
  writeFile(dir / "outside", "keep");
  fs::create_symlink(dir / "outside", dir / "quorvan-screens/link");
  fs::create_directories(dir / "quorvan-screens/sub");
  writeFile(dir / "quorvan-screens/sub/inner", "x");
  EXPECT_EQ(screens.clear(), 3);
  EXPECT_TRUE(fs::exists(dir / "outside"));
  EXPECT_TRUE(fs::exists(dir / "quorvan-screens/sub/inner"));

  EXPECT_EQ((ExportedScreens{(dir / "quorvan-screens/sub").string()}).clear(), 0);  // wrong name
  EXPECT_EQ((ExportedScreens{"/quorvan-screens"}).clear(), 0);
  EXPECT_EQ((ExportedScreens{(dir / "nope/quorvan-screens").string()}).clear(), 0);
}

TEST(DiagnosticRelay, SendsEachLineAsOneLogRequestAndSwallowsFailures) {
  std::mutex lock;
  std::vector<wire::GatewayRequest> sent;
  {
    DiagnosticRelay relay(wire::DiagnosticSource::mcp, [&](const wire::GatewayRequest& r) {
      std::lock_guard<std::mutex> g(lock);
      sent.push_back(r);
      return wire::GatewayResponse::failure("nope");
    });
    relay.note("");
    relay.note("hello");
    relay.flush();
  }
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[1], (wire::GatewayRequest{wire::DiagnosticRequest{wire::DiagnosticRequest::Log{"mcp", "hello"}}}));
  EXPECT_EQ(json::encodeText(sent[0]), R"({"diagnostic":{"_0":{"log":{"source":"mcp","line":""}}}})");
}
