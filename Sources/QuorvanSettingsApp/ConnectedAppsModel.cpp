#include "QuorvanSettingsApp/ConnectedAppsModel.h"

#include <algorithm>
#include <utility>

#include "QuorvanSettingsApp/ConnectorWords.h"

namespace quorvan::settings {

using connectors::ConnectorState;

ConnectedAppsModel::ConnectedAppsModel(Connectors connectors, std::shared_ptr<kit::MainQueue> main,
                                       std::shared_ptr<kit::BlockingWork> work, std::optional<std::string> error,
                                       std::string home)
    : connectors_(std::move(connectors)),
      main_(std::move(main)),
      work_(std::move(work)),
      error_(std::move(error)),
      home_(std::move(home)) {
  for (const auto& c : connectors_) {
    const auto& who = c->identity();
    ConnectableApp app;
    app.id = who.id;
    app.name = who.name;
    app.detail = who.detail;
    app.symbol = who.symbol;
    apps_.push_back(std::move(app));
  }
}

ConnectedAppsModel::~ConnectedAppsModel() { life_.reset(); }

void ConnectedAppsModel::changed() {
  if (changed_) changed_();
}

void ConnectedAppsModel::scan(std::function<void()> then) {
  std::weak_ptr<int> life = life_;
  work_->run([connectors = connectors_, main = main_, life, this, then, home = home_] {
    struct Found {
      std::string id;
      ConnectorState state;
      std::vector<std::string> repairs;
    };
    std::vector<Found> states;
    for (const auto& c : connectors) {
      const auto report = c->scan();
      states.push_back({c->identity().id, report.state, ConnectorWords::repairs(report, home)});
    }
    main->post([life, this, states = std::move(states), then] {
      if (life.expired()) return;
      for (const auto& found : states) {
        for (auto& app : apps_) {
          if (app.id != found.id) continue;
          app.state = found.state;
          app.repairs = found.repairs;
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
  work_->run([c = *connector, install, main = main_, life, this, id, then, home = home_] {
    const auto outcome = install ? c->install() : c->remove();
    std::optional<std::string> refusal;
    // Worded here, off the main thread: it reads the refused file for the line number.
    if (outcome.result == connectors::ConnectorOutcome::Result::refused)
      refusal = ConnectorWords::refusal(outcome.observations, home);
    main->post([life, this, id, refusal, then] {
      if (life.expired()) return;
      for (auto& a : apps_) {
        if (a.id != id) continue;
        a.busy = false;
        a.refusal = refusal;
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
