#include "QuorvanDaemon/Gateway/Doors/SelfNamesDoor.h"

#include <exception>
#include <utility>

#include "QuorvanEngine/Data/DataStore.h"
#include "QuorvanEngine/Trace.h"
#include "QuorvanWire/SelfNames.h"

namespace quorvan::daemon {

void AskedSelfName::set(const std::string& meeting) {
  bool repointed = false;
  {
    std::lock_guard<std::mutex> hold(lock_);
    repointed = meeting_ && *meeting_ != meeting;
    meeting_ = meeting;
  }
  if (repointed)
    engine::Trace::log("control", [] {
      return "self-name ask re-pointed \u2014 a newer card replaced an unanswered ask inside the window; the older "
             "call can no longer be re-named by the next save";
    });
}

std::optional<std::string> AskedSelfName::take() {
  std::lock_guard<std::mutex> hold(lock_);
  return std::exchange(meeting_, std::nullopt);
}

StoreSelfNamesDoor::StoreSelfNamesDoor(std::shared_ptr<engine::DataStore> store, std::shared_ptr<AskedSelfName> asked,
                                       std::function<NameAgain()> nameAgain)
    : store_(std::move(store)), asked_(std::move(asked)), nameAgain_(std::move(nameAgain)) {}

wire::GatewayResponse StoreSelfNamesDoor::replace(const std::vector<std::string>& names) {
  const auto list = wire::SelfNames::tidy(names);
  if (list.empty()) return wire::GatewayResponse::failure("At least one name is needed.");
  try {
    store_->setSelfNames(list);
  } catch (const std::exception& e) {
    return wire::GatewayResponse::failure(std::string("self_names could not be saved: ") + e.what());
  }
  engine::Trace::log("control", [&] { return "self names set (" + std::to_string(list.size()) + ")"; });
  // The meeting that asked is named again with the new names; without a way to re-name
  // it the ask stays for a later save.
  if (asked_ && nameAgain_) {
    if (auto again = nameAgain_()) {
      if (auto key = asked_->take()) again(*key);
    }
  }
  return wire::GatewayResponse::text(wire::SelfNames::joined(list));
}

wire::GatewayResponse StoreSelfNamesDoor::read() {
  try {
    return wire::GatewayResponse::text(wire::SelfNames::joined(store_->selfNames()));
  } catch (const std::exception& e) {
    return wire::GatewayResponse::failure(std::string("self_names could not be read: ") + e.what());
  }
}

}  // namespace quorvan::daemon
