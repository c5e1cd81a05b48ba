// GatewayEventHub: the registry of subscriber connections. The capture side publishes
// each GatewayEvent to all of them; the hub remembers the last event of each kind so a
// new subscriber learns the current state at once. Sends always run outside the lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <vector>

#include "QuorvanWire/Contract.h"

namespace quorvan::daemon {

class GatewayEventHub final {
 public:
  using Key = std::uintptr_t;  // the identity of the subscriber's connection
  using Send = std::function<void(const wire::GatewayEvent&)>;

  void registerSubscriber(Key key, Send send);
  void remove(Key key);
  void publish(const wire::GatewayEvent& event);
  std::size_t count() const;

 private:
  struct Sub {
    Key key;
    Send send;
  };
  mutable std::mutex lock_;  // guards subs_ and last_
  std::vector<Sub> subs_;
  std::map<std::size_t, wire::GatewayEvent> last_;  // by the event's case
};

}  // namespace quorvan::daemon
