// StoreMovedBeacon: tells the gateway's subscribers when the memories moved or whether
// the store may be served changed, so a window showing them reads again only then and
// asks nothing while nothing moves. Looked at after each publication of the text index
// and at each check of the terms; publishes only a state other than the last one it
// published (the memories' generation and the terms' hold). Thread-safe.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "QuorvanWire/Contract.h"

namespace quorvan::recall {
class TextIndex;
}

namespace quorvan::daemon {

class StoreMovedBeacon {
 public:
  using Publish = std::function<void(const wire::GatewayEvent&)>;
  StoreMovedBeacon(std::weak_ptr<recall::TextIndex> index, std::function<bool()> held, Publish publish);
  // One look: publishes the state when it differs from the last published.
  void look();

 private:
  std::weak_ptr<recall::TextIndex> index_;
  std::function<bool()> held_;
  Publish publish_;
  std::mutex lock_;  // guards last_ and orders the publications
  std::optional<std::pair<std::int64_t, bool>> last_;
};

}  // namespace quorvan::daemon
