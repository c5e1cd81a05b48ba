#include "QuorvanConnectors/MockConnector.h"

namespace quorvan::connectors {

MockConnector::MockConnector(ConnectorIdentity identity, Script script)
    : identity_(std::move(identity)),
      verbsChangeNothing_(script.verbsChangeNothing),
      onScan_(script.onScan),
      onVerb_(script.onVerb),
      afterScan_(script.afterScan),
      script_(std::move(script)) {}

void MockConnector::becomes(ConnectorState state, std::optional<std::vector<Observation>> observations,
                            std::optional<bool> refuses, std::optional<std::vector<Observation>> verbObservations,
                            std::optional<std::vector<std::string>> backups) {
  std::lock_guard<std::mutex> guard(lock_);
  script_.state = state;
  if (observations) script_.observations = std::move(*observations);
  if (refuses) script_.refuses = *refuses;
  if (verbObservations) script_.verbObservations = std::move(*verbObservations);
  if (backups) script_.backups = std::move(*backups);
}

std::vector<std::string> MockConnector::log() const {
  std::lock_guard<std::mutex> guard(lock_);
  return calls_;
}

ScanReport MockConnector::scan() const {
  if (onScan_) onScan_();
  ScanReport report;
  {
    std::lock_guard<std::mutex> guard(lock_);
    calls_.push_back("scan");
    report = ScanReport(identity_, script_.state, script_.observations);
  }
  if (afterScan_) afterScan_();
  return report;
}

ProjectReport MockConnector::projects() const {
  std::lock_guard<std::mutex> guard(lock_);
  calls_.push_back("projects");
  return script_.projectReport;
}

MemoryFileReport MockConnector::memoryFiles() const {
  std::lock_guard<std::mutex> guard(lock_);
  calls_.push_back("memoryFiles");
  return script_.memoryFileReport;
}

ConnectorOutcome MockConnector::verb(const char* name, bool installing) const {
  if (onVerb_) onVerb_();
  std::lock_guard<std::mutex> guard(lock_);
  calls_.push_back(name);
  const auto observations = script_.verbObservations ? *script_.verbObservations : script_.observations;
  using R = ConnectorOutcome::Result;
  if (script_.refuses) return {R::refused, observations, {}};
  if (verbsChangeNothing_) return {R::changed, observations, script_.backups};
  const bool nothingToDo = installing ? script_.state == ConnectorState::connected
                                      : (script_.state == ConnectorState::notFound || script_.state == ConnectorState::found);
  if (nothingToDo) return {R::unchanged, observations, {}};
  script_.state = installing ? ConnectorState::connected : ConnectorState::found;
  return {R::changed, observations, script_.backups};
}

ConnectorOutcome MockConnector::install() const { return verb("install", true); }
ConnectorOutcome MockConnector::remove() const { return verb("remove", false); }

}  // namespace quorvan::connectors
