#include "QuorvanConnectors/Converge.h"

namespace quorvan::connectors::Converge {

std::vector<Step> run(const Connectors::Places& places, Profile profile, const std::function<bool()>& isClaudeRunning) {
  std::vector<Step> out;
  for (const auto& connector : Connectors::all(places))
    if (connector->staleOwnWiring()) out.emplace_back(connector->identity().name, connector->install());
  for (auto& step : retire(places, profile, isClaudeRunning)) out.push_back(std::move(step));
  return out;
}

std::vector<Step> retire(const Connectors::Places& places, Profile profile,
                         const std::function<bool()>& isClaudeRunning) {
  const bool running = isClaudeRunning && isClaudeRunning();
  std::vector<Step> out;
  // The retirement itself must not ask again: the answer above stands for this run.
  for (const auto& r : Connectors::retirements(places, profile, [running] { return running; })) {
    if (running)
      out.emplace_back(ClaudeChatRetirement::name,
                       ConnectorOutcome{ConnectorOutcome::Result::unchanged,
                                        {{r.paths().configFile,
                                          "Claude is running, so this file was left as it is until Claude quits"}},
                                        {}});
    else
      out.emplace_back(ClaudeChatRetirement::name, r.retire());
  }
  return out;
}

}  // namespace quorvan::connectors::Converge
