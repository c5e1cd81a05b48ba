#include "QuorvanSettingsApp/ClassifierModel.h"

#include <utility>

namespace quorvan::settings {

namespace reply = wire::reply;

ClassifierModel::ClassifierModel(SettingsSeams seams) : door_(std::move(seams)) {}

ClassifierModel::~ClassifierModel() { life_.reset(); }

ClassifierHealth ClassifierModel::fromReply(const wire::GatewayResponse& r) {
  using K = ClassifierHealth::Kind;
  if (const auto* t = r.as<reply::Text>()) {
    if (t->value == "running") return {K::running, {}};
    if (t->value == "loading") return {K::loading, {}};
    return {K::error, t->value};
  }
  if (r.as<reply::Unimplemented>()) {
    return {K::error, "This Quorvan daemon does not report the local model's state yet."};
  }
  if (const auto* f = r.as<reply::Failure>()) return {K::error, f->message};
  return {K::error, "Quorvan answered that with something this app does not understand."};
}

void ClassifierModel::load(std::function<void()> then) {
  health_ = {};
  if (changed_) changed_();
  door_.ask(wire::ReadRequest::ClassifierStatus{}, std::weak_ptr<void>(life_),
            [this, then](const wire::GatewayResponse& r) {
              health_ = fromReply(r);
              if (changed_) changed_();
              if (then) then();
            });
}

}  // namespace quorvan::settings
