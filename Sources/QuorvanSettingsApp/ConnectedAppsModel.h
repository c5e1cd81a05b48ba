// ConnectedAppsModel: the AI apps Quorvan can be connected to (Claude Code, Codex,
// Cursor, OpenCode), each with the state its connector reads from the app's own
// settings, and connecting or disconnecting one. Connector work touches files, so it
// runs off the main thread; one app at a time is busy. Each row says why its button is
// unavailable when it is (the app is not installed, there is no quorvan-mcp to point
// it at, a change is under way). A half-wired app (drifted) lists what Connect will
// repair, and a refused change says which file is wrong and how (ConnectorWords).
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "QuorvanConnectors/Connector.h"
#include "QuorvanKit/MainQueue.h"

namespace quorvan::settings {

struct ConnectableApp {
  std::string id;
  std::string name;
  std::string detail;
  connectors::ConnectorState state = connectors::ConnectorState::notFound;
  bool busy = false;
  std::optional<std::string> refusal;  // why the last change was refused, in words a user can act on
  // Half-wired (drifted): what Connect will put right, one line per file and finding.
  std::vector<std::string> repairs;
  std::string symbol;                  // the symbol a row shows when the app's brand art is missing
  bool operator==(const ConnectableApp&) const = default;
};

class ConnectedAppsModel {
 public:
  using Connectors = std::vector<std::shared_ptr<const connectors::Connector>>;
  // `error`: why no app can be connected from here at all (no quorvan-mcp installed);
  // the apps are still listed with their state.
  // `home`: the user's home folder, written "~" in the files the rows name.
  ConnectedAppsModel(Connectors connectors, std::shared_ptr<kit::MainQueue> main,
                     std::shared_ptr<kit::BlockingWork> work, std::optional<std::string> error,
                     std::string home = {});
  ~ConnectedAppsModel();
  ConnectedAppsModel(const ConnectedAppsModel&) = delete;
  ConnectedAppsModel& operator=(const ConnectedAppsModel&) = delete;

  const std::vector<ConnectableApp>& apps() const { return apps_; }
  const std::optional<std::string>& error() const { return error_; }
  void onChange(std::function<void()> changed) { changed_ = std::move(changed); }

  void scan(std::function<void()> then = {});
  void connect(const std::string& id, std::function<void()> then = {});
  void disconnect(const std::string& id, std::function<void()> then = {});
  // Why the app's button cannot be pressed now; none when it can.
  std::optional<std::string> unavailable(const ConnectableApp& app) const;

 private:
  void change(const std::string& id, bool install, std::function<void()> then);
  void changed();
  Connectors connectors_;
  std::shared_ptr<kit::MainQueue> main_;
  std::shared_ptr<kit::BlockingWork> work_;
  std::optional<std::string> error_;
  std::string home_;
  std::shared_ptr<int> life_ = std::make_shared<int>(0);
  std::vector<ConnectableApp> apps_;
  std::function<void()> changed_;
};

}  // namespace quorvan::settings
