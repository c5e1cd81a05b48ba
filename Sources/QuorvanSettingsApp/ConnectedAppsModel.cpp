#include "QuorvanSettingsApp/ConnectedAppsModel.h"

#include <algorithm>
#include <utility>

namespace quorvan::settings {

using connectors::ConnectorState;

ConnectedAppsModel::ConnectedAppsModel(Connectors connectors, std::shared_ptr<kit::MainQueue> main,
                                       std::shared_ptr<kit::BlockingWork> work, std::optional<std::string> error)
    : connectors_(std::move(connectors)), main_(std::move(main)), work_(std::move(work)), error_(std::move(error)) {
  for (const auto& c : connectors_) {
    const auto& who = c->identity();
    apps_.push_back({who.id, who.name, who.detail, ConnectorState::notFound, false, std::nullopt, who.symbol});
  }
}

ConnectedAppsModel::~ConnectedAppsModel() { life_.reset(); }

void ConnectedAppsModel::changed() {
  if (changed_) changed_();
}

void ConnectedAppsModel::scan(std::function<void()> then) {
  std::weak_ptr<int> life = life_;
  work_->run([connectors = connectors_, main = main_, life, this, then] {
    std::vector<std::pair<std::string, ConnectorState>> states;
    for (const auto& c : connectors) states.emplace_back(c->identity().id, c->scan().state);
    main->post([life, this, states = std::move(states), then] {
      if (life.expired()) return;
      for (const auto& [id, state] : states) {
        for (auto& app : apps_) {
          if (app.id == id) app.state = state;
        }
      }
      changed();
      if (then) then();
    });
  });
}

void ConnectedAppsModel::connect(const std::string& id, std::function<void()> then) { change(id, true, std::move(then)); }

void ConnectedAppsModel::disconnect(const std::string& id, std::function<void()> then) {
  change(id, false, std::move(then));
}

void ConnectedAppsModel::change(const std::string& id, bool install, std::function<void()> then) {
  auto app = std::find_if(apps_.begin(), apps_.end(), [&](const ConnectableApp& a) { return a.id == id; });
  auto connector = std::find_if(connectors_.begin(), connectors_.end(),
                                [&](const auto& c) { return c->identity().id == id; });
  if (app == apps_.end() || connector == connectors_.end() || app->busy || (install && error_)) {
    if (then) then();
    return;
  }
  app->busy = true;
  changed();
  std::weak_ptr<int> life = life_;
  work_->run([c = *connector, install, main = main_, life, this, id, then] {
    const auto outcome = install ? c->install() : c->remove();
    main->post([life, this, id, outcome, then] {
      if (life.expired()) return;
      for (auto& a : apps_) {
        if (a.id != id) continue;
        a.busy = false;
        a.refusal.reset();
        if (outcome.result == connectors::ConnectorOutcome::Result::refused) {
          std::string words;
          for (const auto& o : outcome.observations) words += (words.empty() ? "" : "; ") + o.subject + ": " + o.text;
          a.refusal = words.empty() ? std::string("the app's settings could not be changed") : words;
        }
      }
      changed();
      scan(then);
    });
  });
}

std::optional<std::string> ConnectedAppsModel::unavailable(const ConnectableApp& app) const {
  if (app.busy) return std::string("Working\u2026");
  if (app.state == ConnectorState::notFound) return "Not installed on this computer.";
  if (app.state != ConnectorState::connected && error_) return error_;
  return std::nullopt;
}

}  // namespace quorvan::settings
