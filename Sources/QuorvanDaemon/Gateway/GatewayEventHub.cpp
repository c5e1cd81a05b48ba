#include "QuorvanDaemon/Gateway/GatewayEventHub.h"

#include <algorithm>

namespace quorvan::daemon {

void GatewayEventHub::registerSubscriber(Key key, Send send) {
  std::vector<wire::GatewayEvent> replay;
  {
    std::lock_guard<std::mutex> hold(lock_);
    std::erase_if(subs_, [&](const Sub& s) { return s.key == key; });
    subs_.push_back(Sub{key, send});
    for (const auto& [kind, event] : last_) replay.push_back(event);
  }
  if (send)
    for (const auto& event : replay) send(event);
}

void GatewayEventHub::remove(Key key) {
  std::lock_guard<std::mutex> hold(lock_);
  std::erase_if(subs_, [&](const Sub& s) { return s.key == key; });
}

void GatewayEventHub::publish(const wire::GatewayEvent& event) {
  std::vector<Sub> copy;
  {
    std::lock_guard<std::mutex> hold(lock_);
    last_.insert_or_assign(event.value.index(), event);
    copy = subs_;
  }
  for (const auto& s : copy) {
    if (s.send) s.send(event);
  }
}

std::size_t GatewayEventHub::count() const {
  std::lock_guard<std::mutex> hold(lock_);
  return subs_.size();
}

}  // namespace quorvan::daemon
