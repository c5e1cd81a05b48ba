// MockConnector: a scripted connector for the callers' tests (the settings pane, the
// daemon's routing, launch-time convergence). Its owner sets the state, observations,
// refusal, backups and inventory; it logs every call. install() moves it to connected
// and remove() to found, unless told to refuse or to change nothing. Thread-safe: its
// fields are guarded by one lock, and the onScan / onVerb / afterScan actions run
// outside it.
#pragma once

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "QuorvanConnectors/Connector.h"

namespace quorvan::connectors {

class MockConnector final : public Connector {
 public:
  struct Script {
    ConnectorState state = ConnectorState::found;
    std::vector<Observation> observations;
    bool refuses = false;
    bool verbsChangeNothing = false;
    std::optional<std::vector<Observation>> verbObservations;
    std::vector<std::string> backups;
    ProjectReport projectReport;
    MemoryFileReport memoryFileReport;
    std::function<void()> onScan, onVerb, afterScan;
  };

  MockConnector(ConnectorIdentity identity, Script script);

  // Sets the state, and each of the others only when given.
  void becomes(ConnectorState state, std::optional<std::vector<Observation>> observations = std::nullopt,
               std::optional<bool> refuses = std::nullopt,
               std::optional<std::vector<Observation>> verbObservations = std::nullopt,
               std::optional<std::vector<std::string>> backups = std::nullopt);
  std::vector<std::string> log() const;

  const ConnectorIdentity& identity() const override { return identity_; }
  ScanReport scan() const override;
  ProjectReport projects() const override;
  MemoryFileReport memoryFiles() const override;
  ConnectorOutcome install() const override;
  ConnectorOutcome remove() const override;

 private:
  ConnectorOutcome verb(const char* name, bool installing) const;

  const ConnectorIdentity identity_;
  const bool verbsChangeNothing_;
  const std::function<void()> onScan_, onVerb_, afterScan_;
  mutable std::mutex lock_;  // guards everything below
  mutable Script script_;
  mutable std::vector<std::string> calls_;
};

}  // namespace quorvan::connectors
