#include "QuorvanLocalModels/SetupTypes.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "QuorvanFoundations/PrivateFiles.h"
#include "QuorvanFoundations/UserFolders.h"
#include "QuorvanLocalModels/ToolRunner.h"
#include "QuorvanWire/ClientInstance.h"
#include "QuorvanFoundations/Concat.h"

namespace quorvan::localmodels {

std::optional<double> Transfer::fraction() const {
  if (!total || *total < 1) return std::nullopt;
  return std::min(1.0, static_cast<double>(bytes) / static_cast<double>(*total));
}

std::string reasonOf(const std::exception& error) {
  if (const auto* setup = dynamic_cast<const SetupError*>(&error)) return setup->message();
  return error.what();
}

CancelToken::CancelToken() : state_(std::make_shared<State>()) {}

void CancelToken::cancel() {
  {
    std::lock_guard<std::mutex> hold(state_->lock);
    state_->cancelled = true;
  }
  state_->wake.notify_all();
}

void CancelToken::reset() {
  std::lock_guard<std::mutex> hold(state_->lock);
  state_->cancelled = false;
}

bool CancelToken::cancelled() const {
  std::lock_guard<std::mutex> hold(state_->lock);
  return state_->cancelled;
}

bool CancelToken::sleepFor(double seconds) const {
  std::unique_lock<std::mutex> hold(state_->lock);
  const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(std::max(0.0, seconds));
  return !state_->wake.wait_until(hold, until, [this] { return state_->cancelled; });
}

namespace SetupTelemetry {

std::string seconds(double elapsed) {
  char text[48];
  std::snprintf(text, sizeof text, "%.2fs", elapsed);
  return text;
}

std::string rate(std::int64_t bytes, double elapsed) {
  const double perSecond = static_cast<double>(bytes) / std::max(elapsed, 0.001) / 1024.0;
  return std::to_string(static_cast<std::int64_t>(perSecond)) + "KB/s";
}

std::string throughput(const std::string& component, std::int64_t bytes, std::optional<std::int64_t> totalBytes,
                       double elapsed) {
  std::string line = "telemetry " + component + " throughput bytes=" + std::to_string(bytes);
  if (totalBytes) line += " total=" + std::to_string(*totalBytes);
  return line + " elapsed=" + seconds(elapsed) + " rate=" + rate(bytes, elapsed);
}

}  // namespace SetupTelemetry

namespace {

// The release archive of the model host for this machine and its pinned digest. A
// release of ours records the digest of the archive it was tested with; an archive
// that does not match is deleted and nothing is installed. No archive has been tested
// with this build, so none is pinned and the setup fetches nothing: the host is used
// when it is already installed.
constexpr const char* runtimeRelease = "https://github.com/ollama/ollama/releases/download/v0.32.14/";
#if defined(__aarch64__)
constexpr const char* runtimeArchive = "ollama-linux-arm64.tgz";
#else
constexpr const char* runtimeArchive = "ollama-linux-amd64.tgz";
#endif
constexpr const char* runtimePin = "";

}  // namespace

SetupEnv SetupEnv::live(std::shared_ptr<kit::ServiceManager> services) {
  const auto folders = engine::UserFolders::current();
  SetupEnv env;
  env.home = folders.home;
  env.support = folders.supportParent();
  env.logsDir = folders.logsDir();
  try {
    env.tmpDir = folders.temporaryFolder();
  } catch (const std::exception&) {
    env.tmpDir = folders.tmpDir;
  }
  env.downloadURL = text::concat({runtimeRelease, runtimeArchive});
  env.pin = runtimePin;
  // The programs on PATH first, then the usual system places.
  if (const char* path = std::getenv("PATH")) {
    std::string all(path);
    std::size_t start = 0;
    while (start <= all.size()) {
      const std::size_t end = std::min(all.find(':', start), all.size());
      const std::string dir = all.substr(start, end - start);
      if (!dir.empty() && dir.front() == '/') env.systemCandidates.push_back(dir + "/ollama");
      start = end + 1;
    }
  }
  for (const char* fixed : {"/usr/local/bin/ollama", "/usr/bin/ollama"})
    if (std::find(env.systemCandidates.begin(), env.systemCandidates.end(), fixed) == env.systemCandidates.end())
      env.systemCandidates.push_back(fixed);
  if (const char* models = std::getenv("OLLAMA_MODELS"); models && *models) env.modelsFromEnvironment = models;
  env.services = std::move(services);
  env.tools = std::make_shared<LiveToolRunner>();
  return env;
}

std::string SetupEnv::unitName() const { return text::concat({wire::ClientInstance::ollamaAgentLabel, ".service"}); }
std::string SetupEnv::agentPath() const { return home + "/.config/systemd/user/" + unitName(); }
std::string SetupEnv::logPath() const { return logsDir + "/" + std::string(wire::ClientInstance::ollamaLogName); }
std::string SetupEnv::instanceRoot() const { return wire::ClientInstance::supportRoot(support); }
std::string SetupEnv::ourStore() const { return wire::ModelsFolder::namingStore(support); }
std::string SetupEnv::managedBinary() const { return wire::ModelsFolder::namingBinary(support); }
std::string SetupEnv::legacyBinary() const { return instanceRoot() + "/ollama/ollama"; }
std::string SetupEnv::defaultStore() const { return home + "/.ollama/models"; }

std::optional<std::string> SetupEnv::agentText() const {
  return engine::PrivateFiles::readRegular(agentPath(), 1 << 20);
}

}  // namespace quorvan::localmodels
