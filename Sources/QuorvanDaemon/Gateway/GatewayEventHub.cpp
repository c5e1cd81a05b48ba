#include "QuorvanDaemon/Gateway/GatewayEventHub.h"

#include <algorithm>

namespace quorvan::daemon {

void GatewayEventHub::registerSubscriber(Key key, Send send) {
  std::optional<wire::GatewayEvent> replay;
  {
    std::lock_guard<std::mutex> hold(lock_);
    std::erase_if(subs_, [&](const Sub& s) { return s.key == key; });
    subs_.push_back(Sub{key, send});
    replay = last_;
  }
  if (replay && send) send(*replay);
}

void GatewayEventHub::remove(Key key) {
  std::lock_guard<std::mutex> hold(lock_);
  std::erase_if(subs_, [&](const Sub& s) { return s.key == key; });
}

void GatewayEventHub::publish(const wire::GatewayEvent& event) {
  std::vector<Sub> copy;
  {
    std::lock_guard<std::mutex> hold(lock_);
    last_ = event;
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
