// SettingsDoor: how the settings models reach the daemon. Every request runs off the
// main thread under a silence budget, so a daemon that accepted a request and never
// answers costs the pane an error line, never a frozen window; the answer (or the
// stand-by failure) comes back on the main queue. A model that is gone by then is not
// called: each ask carries the model's life token.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "QuorvanKit/MainQueue.h"
#include "QuorvanWire/Contract.h"
#include "QuorvanWire/ContractReplies.h"
#include "QuorvanWire/QuorvanClient.h"

namespace quorvan::settings {

struct SettingsSeams {
  std::shared_ptr<wire::QuorvanClient> client;
  std::shared_ptr<kit::MainQueue> main;
  std::shared_ptr<kit::BlockingWork> work;
  std::chrono::milliseconds silence{12000};
  // One line to the daemon's diagnostic log; never waits. May be empty.
  std::function<void(const std::string&)> note;
};

// The failure a pane sees when the daemon stays silent past the budget.
inline constexpr std::string_view silentDaemon = "Quorvan did not answer in time. It may be busy or stopped.";

class SettingsDoor {
 public:
  using Done = std::function<void(const wire::GatewayResponse&)>;
  explicit SettingsDoor(SettingsSeams seams);
  // `done` runs on the main queue, once, while `life` still exists.
  void ask(const wire::GatewayRequest& request, const std::weak_ptr<void>& life, Done done) const;
  void note(const std::string& line) const;
  kit::MainQueue& main() const { return *seams_.main; }
  const std::shared_ptr<kit::MainQueue>& mainShared() const { return seams_.main; }

 private:
  SettingsSeams seams_;
};

// The refusal text of a reply to a change: none for `ok`, a failure's message
// verbatim, a sentence naming the verb for a daemon that does not know the request.
std::optional<std::string> switchRefusal(const wire::GatewayResponse& reply);
// Sizes as the panes and the Stats band show them: whole MiB as "512 MB" up to 999,
// then GiB with one decimal ("1.0 GB" from 999.5 MiB on).
std::string storageLabel(std::int64_t bytes);

}  // namespace quorvan::settings
