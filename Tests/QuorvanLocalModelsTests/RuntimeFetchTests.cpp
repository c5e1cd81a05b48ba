#include <gtest/gtest.h>

#include <filesystem>
#include <future>

#include "FakeArchive.h"
#include "QuorvanLocalModels/RuntimeFetch.h"
#include "QuorvanLocalModels/SetupTools.h"

namespace quorvan::localmodels {
namespace {

namespace fs = std::filesystem;
using testing::ArchiveHost;
using testing::FakeArchive;
using testing::SetupHome;

bool emptyFolder(const std::string& path) {
  std::error_code ec;
  return fs::is_empty(path, ec);
}

TEST(RuntimeFetch, PinnedArchiveInstallsWholeAndVerifies) {
  SetupHome home;
  FakeArchive archive(home.path());
  ArchiveHost host(archive);
  auto& env = home.env;
  env.downloadURL = host.url("runtime.tgz");
  env.pin = archive.digest;
  std::vector<Transfer> progress;
  const std::string binary = RuntimeFetch::fetchRuntime(env, [&](const Transfer& t) { progress.push_back(t); });
  EXPECT_EQ(binary, env.managedBinary());
  EXPECT_TRUE(SetupTools::isExecutableFile(binary));
  EXPECT_TRUE(fs::exists(wire::ModelsFolder::namingRuntime(env.support) + "/lib/ollama/libggml.so"));
  EXPECT_TRUE(SetupTools::binaryVerifies(binary));
  ASSERT_GE(archive.bytes.size(), 2u * 65536);
  ASSERT_EQ(progress.size(), archive.bytes.size() / 65536) << "one report per whole 64 KiB";
  EXPECT_EQ(progress.front(), (Transfer{65536, static_cast<std::int64_t>(archive.bytes.size())}));
  EXPECT_TRUE(emptyFolder(env.tmpDir)) << "the partial archive is gone";
  EXPECT_EQ(RuntimeFetch::findTrustedRuntime(env), binary);
  EXPECT_NE(home.log().find("telemetry runtime download-done bytes=" + std::to_string(archive.bytes.size())),
            std::string::npos);

  // A binary changed since it was unpacked no longer counts, and is deleted.
  quorvan::testing::writeFile(binary, "#!/bin/sh\nhalf");
  fs::permissions(binary, fs::perms::owner_all);
  EXPECT_FALSE(RuntimeFetch::findTrustedRuntime(env));
  EXPECT_FALSE(fs::exists(binary));
}

TEST(RuntimeFetch, BadDigestRefusalAndCancelInstallNothing) {
  SetupHome home;
  FakeArchive archive(home.path());
  ArchiveHost host(archive);
  auto& env = home.env;
  const std::string runtime = wire::ModelsFolder::namingRuntime(env.support);

  env.downloadURL = host.url("runtime.tgz");
  env.pin = std::string(64, '0');
  try {
    RuntimeFetch::fetchRuntime(env, [](const Transfer&) {});
    FAIL();
  } catch (const SetupError& e) {
    EXPECT_EQ(e.message(), "the downloaded runtime did not match its pinned fingerprint (expected " + env.pin + ", got " +
                               archive.digest + ")");
  }
  EXPECT_FALSE(fs::exists(runtime));
  EXPECT_TRUE(emptyFolder(env.tmpDir));

  env.downloadURL = host.url("missing.tgz");
  try {
    RuntimeFetch::fetchRuntime(env, [](const Transfer&) {});
    FAIL();
  } catch (const SetupError& e) {
    EXPECT_EQ(e.message(), "the runtime download was refused — check your connection and retry");
  }
  EXPECT_TRUE(emptyFolder(env.tmpDir));

  // A download that stalls halfway ends when the pass is cancelled, and leaves nothing.
  env.downloadURL = host.url("stall.tgz");
  env.pin = archive.digest;
  env.stallSeconds = 60;
  auto fetch = std::async(std::launch::async, [&] { RuntimeFetch::fetchRuntime(env, [](const Transfer&) {}); });
  while (!host.stalled()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  env.cancel.cancel();
  ASSERT_EQ(fetch.wait_for(std::chrono::seconds(10)), std::future_status::ready) << "cancel ends a stalled download";
  EXPECT_THROW(fetch.get(), SetupError);
  EXPECT_FALSE(fs::exists(runtime));
  EXPECT_TRUE(emptyFolder(env.tmpDir));
  host.release();
}

TEST(RuntimeFetch, AStalledDownloadEndsOnItsOwn) {
  SetupHome home;
  FakeArchive archive(home.path());
  ArchiveHost host(archive);
  home.env.downloadURL = host.url("stall.tgz");
  home.env.pin = archive.digest;
  home.env.stallSeconds = 1;
  EXPECT_THROW(RuntimeFetch::fetchRuntime(home.env, [](const Transfer&) {}), SetupError);
  EXPECT_TRUE(emptyFolder(home.env.tmpDir));
  host.release();
}

TEST(RuntimeFetch, CandidatesAndPartials) {
  SetupHome home;
  auto& env = home.env;
  const std::string mine = (home.path() / "usr-bin-ollama").string();
  quorvan::testing::writeFile(mine, "#!/bin/sh\n");
  fs::permissions(mine, fs::perms::owner_all);
  env.systemCandidates = {(home.path() / "nothing-here").string(), mine};
  fs::create_directories(fs::path(env.managedBinary()).parent_path());
  quorvan::testing::writeFile(env.managedBinary(), "#!/bin/sh\n");
  fs::permissions(env.managedBinary(), fs::perms::owner_all);
  EXPECT_EQ(RuntimeFetch::findTrustedRuntime(env), mine) << "the user's own runtime comes first, unchecked";
  EXPECT_TRUE(fs::exists(env.managedBinary()));

  const std::pair<std::string, std::optional<int>> names[] = {
      {"quorvan-ollama-123.tgz", 123}, {"quorvan-ollama-.tgz", std::nullopt}, {"quorvan-ollama-1a.tgz", std::nullopt},
      {"quorvan-ollama-123.tar", std::nullopt}, {"quorvan-ollama--5.tgz", -5}, {"other-ollama-1.tgz", std::nullopt},
  };
  for (const auto& [name, pid] : names) EXPECT_EQ(RuntimeFetch::partialPID(name), pid) << name;
  EXPECT_EQ(RuntimeFetch::partialName(42), "quorvan-ollama-42.tgz");
  quorvan::testing::writeFile(fs::path(env.tmpDir) / "quorvan-ollama--5.tgz", "x");
  quorvan::testing::writeFile(fs::path(env.tmpDir) / RuntimeFetch::partialName(::getpid()), "x");
  RuntimeFetch::sweepStrayTarballs(env);
  EXPECT_FALSE(fs::exists(fs::path(env.tmpDir) / "quorvan-ollama--5.tgz"));
  EXPECT_TRUE(fs::exists(fs::path(env.tmpDir) / RuntimeFetch::partialName(::getpid()))) << "a live process's stays";
}

}  // namespace
}  // namespace quorvan::localmodels
