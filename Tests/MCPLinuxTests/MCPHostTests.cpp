// The MCP server's host operations on Linux: stored frames to PNG files in the
// exported-screens folder, and files opened through gio or xdg-open (fake programs
// on a private PATH record what they were given).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <sstream>
#include <thread>

#include "Fixtures/TempDir.h"
#include "Platforms/Linux/ImageCodecLinux/ImageCodec.h"
#include "Platforms/Linux/MCPLinux/MCPHost.h"
#include "Platforms/Linux/MCPLinux/PNGFile.h"

using namespace quorvan;
using namespace quorvan::platform;
using quorvan::testing::TempDir;

namespace {

RgbImage gradient(std::int64_t w, std::int64_t h) {
  RgbImage image{w, h, {}};
  for (std::int64_t y = 0; y < h; ++y)
    for (std::int64_t x = 0; x < w; ++x)
      for (int c = 0; c < 3; ++c) image.pixels.push_back(static_cast<std::uint8_t>((x * 7 + y * 3 + c * 40) & 0xFF));
  return image;
}

std::string text(const engine::Bytes& b) { return std::string(b.begin(), b.end()); }

std::string failureOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "";
}

TEST(PNGFile, ConvertsStoredFramesAndNamesWhatFails) {
  const RgbImage image = gradient(40, 24);
  auto heic = ImageCodec::encodeHEIC(image, 0.9, 144);
  auto png = ImageCodec::encodePNG(image, 144);
  ASSERT_TRUE(png);
  std::vector<std::string> frames = {text(*png)};
  if (heic) frames.push_back(text(*heic));
  for (const auto& frame : frames) {
    auto out = PNGFile::png(frame);
    auto back = ImageCodec::decode(engine::Bytes(out.begin(), out.end()));
    ASSERT_TRUE(back);
    EXPECT_EQ(out.substr(1, 3), "PNG");
    EXPECT_EQ(back->image.width, 40);
    EXPECT_EQ(back->image.height, 24);
    EXPECT_NEAR(back->dpi, 144, 1);
  }
  if (!heic) std::cout << "no HEVC encoder here: only the PNG frame was converted\n";
  for (const std::string& bad : {std::string(), std::string("not an image"), text(*png).substr(0, 40)})
    EXPECT_EQ(failureOf([&] { PNGFile::png(bad); }), "the stored frame is not a decodable image");
}

TEST(MCPHostFrames, WritesPrivatePNGsAndKeepsNamesInsideTheFolder) {
  TempDir dir;
  auto write = MCPHost::frameToPNG(kit::ExportedScreens{(dir / "quorvan-screens").string()});
  const auto frame = text(*ImageCodec::encodePNG(gradient(8, 8), 72));
  struct Case {
    std::int64_t moment;
    std::string window, file;
  };
  for (const Case& c : std::vector<Case>{{42, "../../etc/passwd", "moment-42-etcpasswd.png"},
                                         {-3, "/abs/..\\x", "moment--3-absx.png"},
                                         {7, "..", "moment-7.png"},
                                         {8, "Café — Docs/Page 1", "moment-8-CaféDocsPage1.png"}}) {
    const auto path = write(frame, c.moment, c.window);
    EXPECT_EQ(path, dir / "quorvan-screens" / c.file) << c.window;
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
  }
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);

  EXPECT_EQ(failureOf([&] { write("garbage", 1, "w"); }),
            "the stored frame is not a decodable image");
  auto none = MCPHost::frameToPNG(std::nullopt);
  EXPECT_EQ(failureOf([&] { none(frame, 1, "w"); }), "this computer names no temp folder for the user");
}

// A fake program on a private PATH: appends its arguments (one line a run) to a log.
struct FakePath {
  TempDir dir;
  std::filesystem::path log = dir / "runs.log";
  void program(const std::string& name, const std::string& body) {
    const auto p = dir / name;
    quorvan::testing::writeFile(p, "#!/bin/sh\necho \"$*\" >> '" + log.string() + "'\n" + body + "\n");
    std::filesystem::permissions(p, std::filesystem::perms::owner_all);
  }
  std::vector<std::string> runs() const {
    std::vector<std::string> out;
    std::istringstream in(quorvan::testing::readFile(log));
    for (std::string l; std::getline(in, l);) out.push_back(l);
    return out;
  }
};

TEST(FileOpener, OpensAllFilesWithOneGioRun) {
  FakePath fake;
  fake.program("gio", "exit 0");
  fake.program("xdg-open", "exit 0");
  FileOpener opener(fake.dir.path().string());
  opener.open({"/tmp/a one.png", "/tmp/b.png"});
  opener.open({});
  EXPECT_EQ(fake.runs(), std::vector<std::string>{"open /tmp/a one.png /tmp/b.png"});
}

TEST(FileOpener, FailuresAreSentences) {
  struct Case {
    std::vector<std::string> programs;  // name=body
    std::string error;                   // with @ for the fake folder
    std::vector<std::string> runs;
  };
  const std::vector<Case> cases = {
      {{"gio=exit 1"}, "@/gio exited 1", {"open /tmp/a.png /tmp/b.png"}},
      {{"xdg-open=exit 0"}, "", {"/tmp/a.png", "/tmp/b.png"}},
      {{"xdg-open=case \"$1\" in *a.png) exit 4;; esac"}, "@/xdg-open exited 4", {"/tmp/a.png", "/tmp/b.png"}},
      {{}, "neither gio nor xdg-open is installed to open files", {}},
      {{"gio=sleep 5"}, "@/gio did not finish in time and was stopped", {"open /tmp/a.png /tmp/b.png"}},
  };
  for (const auto& c : cases) {
    FakePath fake;
    for (const auto& p : c.programs) fake.program(p.substr(0, p.find('=')), p.substr(p.find('=') + 1));
    FileOpener opener(fake.dir.path().string(), 0.5);
    std::string expected = c.error;
    if (auto at = expected.find('@'); at != std::string::npos) expected.replace(at, 1, fake.dir.path().string());
    EXPECT_EQ(failureOf([&] { opener.open({"/tmp/a.png", "/tmp//x/../b.png"}); }), expected);
    EXPECT_EQ(fake.runs(), c.runs);
  }
}

TEST(FileOpener, WhatTheOpenerStartedOutlivesIt) {
  FakePath fake;
  const auto marker = fake.dir / "viewer-ran";
  fake.program("gio", "(sleep 0.3; touch '" + marker.string() + "') &\nexit 0");
  FileOpener(fake.dir.path().string()).open({"/tmp/a.png"});
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!std::filesystem::exists(marker) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_TRUE(std::filesystem::exists(marker));
}

TEST(FileOpener, RelativeNamesArePassedAsAbsolutePaths) {
  FakePath fake;
  fake.program("gio", "exit 0");
  FileOpener(fake.dir.path().string()).open({"-rf.png"});
  EXPECT_EQ(fake.runs(), std::vector<std::string>{"open " + (std::filesystem::current_path() / "-rf.png").string()});
}

}  // namespace
