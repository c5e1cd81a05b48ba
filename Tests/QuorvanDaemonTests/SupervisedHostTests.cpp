#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "Fixtures/TempDir.h"
#include "Platforms/Linux/ServiceManagerLinux/LiveServiceManager.h"
#include "QuorvanDaemon/Gateway/Models/OllamaTitleModels.h"
#include "QuorvanFoundations/UserFolders.h"
#include "QuorvanKit/DirectSupervisor.h"
#include "QuorvanKit/SetupLog.h"
#include "QuorvanLocalModels/HostAgent.h"

namespace quorvan::daemon {
namespace {

namespace fs = std::filesystem;

// The chapter titles come from the host that the setup's unit runs: the unit's
// program, arguments and environment, under the direct supervisor.
TEST(SupervisedHost, TitlesAChapterThroughTheUnitTheSetupWrites) {
  quorvan::testing::TempDir dir;
  engine::UserFolders::setCurrent(engine::UserFolders::underHome(dir.path().string()));
  localmodels::SetupEnv env;
  env.home = dir.path().string();
  env.support = dir.path().string() + "/data";
  env.logsDir = dir.path().string() + "/logs";
  env.tmpDir = dir.path().string() + "/tmp";
  env.services = std::make_shared<kit::SupervisingServiceManager>(
      [] { return std::make_shared<platform::LiveChildLauncher>(); });
  localmodels::HostAgent::superviseHost(env, QUORVAN_FAKE_MODEL_HOST);

  // The restart that follows the registration starts a second host: the port that
  // answers is the one to use.
  const fs::path portFile = fs::path(env.ourStore()) / "port";
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  bool answered = false;
  std::string port;
  while (!answered && std::chrono::steady_clock::now() < deadline) {
    const std::string text = quorvan::testing::readFile(portFile);
    if (!text.empty()) {
      port = text.substr(0, text.find('\n'));
      env.endpoint = "http://127.0.0.1:" + port;
      answered = localmodels::HostAgent::hostAnswers(env);
    }
    if (!answered) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_TRUE(answered) << "the unit's program ran with the unit's store in its environment";

  OllamaTitleModel chapters("plumewick/gemma3-4b-text", 5, env.endpoint + "/api/generate");
  EXPECT_EQ(chapters.title({"reviewed the pricing page", "edited pricing.md"}), "pricing review");

  EXPECT_NE(quorvan::testing::readFile(env.logPath()).find("listening on 127.0.0.1:" + port), std::string::npos)
      << "the host's output goes to its log";
  EXPECT_TRUE(env.services->unregisterUnit(env.unitName()));
  kit::SetupLog::flush();
  engine::UserFolders::setCurrent(std::nullopt);
}

}  // namespace
}  // namespace quorvan::daemon
