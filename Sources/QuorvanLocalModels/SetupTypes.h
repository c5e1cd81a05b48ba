// The small values that every worker of the local-model setup shares: the progress of
// one download, the workers' one-sentence error, the cancel token that bounds every
// wait, the two telemetry formatters, and SetupEnv, the places and seams the workers
// act on (every path injectable, so tests run in temporary folders against a loopback
// server). Values; CancelToken is thread-safe.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "QuorvanFoundations/Error.h"
#include "QuorvanWire/LocalModel.h"

namespace quorvan::kit {
class ServiceManager;
}

namespace quorvan::localmodels {

class ToolRunner;

// Progress of one download.
struct Transfer {
  std::int64_t bytes = 0;
  std::optional<std::int64_t> total;
  // bytes / total capped at 1; none without a total of at least 1.
  std::optional<double> fraction() const;
  bool operator==(const Transfer&) const = default;
};

// A worker's failure: one short sentence for the setup log.
class SetupError : public Error {
 public:
  explicit SetupError(const std::string& message) : Error(message), message_(message) {}
  const std::string& message() const { return message_; }

 private:
  std::string message_;
};

// The text a failure leaves in the log: a SetupError's sentence, any other error's what().
std::string reasonOf(const std::exception& error);

// Cancelling the pass: every download, tool run and wait of the setup looks at it.
// Copies share one flag.
class CancelToken {
 public:
  CancelToken();
  void cancel();
  void reset();
  bool cancelled() const;
  // Sleeps for the seconds, or less when cancelled; true when it slept the whole time.
  bool sleepFor(double seconds) const;

 private:
  struct State {
    std::mutex lock;  // guards cancelled
    std::condition_variable wake;
    bool cancelled = false;
  };
  std::shared_ptr<State> state_;
};

namespace SetupTelemetry {
// "telemetry <component> throughput bytes=<n>[ total=<t>] elapsed=<s>s rate=<r>KB/s"
std::string throughput(const std::string& component, std::int64_t bytes, std::optional<std::int64_t> totalBytes,
                       double elapsed);
// Whole KiB per second of bytes over max(elapsed, 0.001) s, then "KB/s".
std::string rate(std::int64_t bytes, double elapsed);
// "%.2fs"
std::string seconds(double elapsed);
}  // namespace SetupTelemetry

// Where the setup acts, and the seams it acts through.
struct SetupEnv {
  std::string home;     // the user's home folder
  std::string support;  // the data folder that holds the product's folder
  std::string logsDir;  // the product's logs folder (the model host's log goes here)
  std::string tmpDir;   // where the runtime archive is downloaded
  std::string endpoint{wire::LocalModel::endpoint};
  // The runtime release archive and the SHA-256 (lower-case hex) it must have.
  std::string downloadURL;
  std::string pin;
  // Model-host programs the user may have installed, tried before our own, in order.
  std::vector<std::string> systemCandidates;
  // OLLAMA_MODELS of this process's environment (none when unset or empty).
  std::optional<std::string> modelsFromEnvironment;
  // The speech package's own model cache, which an older layout used (none on Linux).
  std::optional<std::string> speechPackageCache;
  std::shared_ptr<kit::ServiceManager> services;
  std::shared_ptr<ToolRunner> tools;
  CancelToken cancel;

  // Bounds: no download, tool or request of the setup waits without an end.
  double toolSeconds = 120;
  double connectSeconds = 30;
  double stallSeconds = 60;        // a download that moves less than 1 KiB/s this long ends
  double downloadSeconds = 3600;   // the whole runtime download
  std::int64_t maxDownloadBytes = std::int64_t(4) << 30;
  double pullSeconds = 3600;

  // The live places of the current user, with the live tools and the given manager.
  static SetupEnv live(std::shared_ptr<kit::ServiceManager> services);

  std::string unitName() const;      // <ollama label>.service
  std::string agentPath() const;     // <home>/.config/systemd/user/<unit>
  std::string logPath() const;       // <logsDir>/quorvan-ollama.log
  std::string instanceRoot() const;  // <support>/Quorvan
  std::string ourStore() const;      // <support>/Quorvan/models/naming/store
  std::string managedBinary() const;
  std::string legacyBinary() const;  // <support>/Quorvan/ollama/ollama
  std::vector<std::string> ourBinaries() const { return {managedBinary(), legacyBinary()}; }
  std::string defaultStore() const;  // <home>/.ollama/models
  // The agent's current text, or none.
  std::optional<std::string> agentText() const;
};

}  // namespace quorvan::localmodels
