// Shared pieces of the setup's tests: a home folder of its own for each test (the
// setup log included), an env pointing into it, and a fake model host on an
// ephemeral loopback port whose answers a test sets.
#pragma once

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

#include "Fixtures/TempDir.h"
#include "QuorvanFoundations/UserFolders.h"
#include "QuorvanKit/ServiceManager.h"
#include "QuorvanKit/SetupLog.h"
#include "QuorvanLocalModels/SetupTypes.h"
#include "QuorvanLocalModels/ToolRunner.h"

namespace quorvan::localmodels::testing {

class SetupHome {
 public:
  SetupHome() {
    engine::UserFolders::setCurrent(engine::UserFolders::underHome(dir_.path().string()));
    std::filesystem::create_directories(engine::UserFolders::current().logsDir());
    env.home = dir_.path().string();
    env.support = dir_.path().string() + "/data";
    env.logsDir = engine::UserFolders::current().logsDir();
    env.tmpDir = dir_.path().string() + "/tmp";
    std::filesystem::create_directories(env.tmpDir);
    env.services = services;
    env.tools = std::make_shared<LiveToolRunner>();
    env.toolSeconds = 20;
    env.stallSeconds = 5;
  }
  ~SetupHome() {
    kit::SetupLog::flush();
    engine::UserFolders::setCurrent(std::nullopt);
  }
  std::string log() const {
    kit::SetupLog::flush();
    return quorvan::testing::readFile(kit::SetupLog::path());
  }
  std::filesystem::path path() const { return dir_.path(); }

  std::shared_ptr<kit::FakeServiceManager> services = std::make_shared<kit::FakeServiceManager>();
  SetupEnv env;

 private:
  quorvan::testing::TempDir dir_;
};

// A loopback HTTP server; handlers are registered before start().
class LoopbackServer {
 public:
  httplib::Server server;
  void start() {
    port_ = server.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server.listen_after_bind(); });
    while (!server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~LoopbackServer() {
    server.stop();
    if (thread_.joinable()) thread_.join();
  }
  std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }

 private:
  int port_ = 0;
  std::thread thread_;
};

}  // namespace quorvan::localmodels::testing
