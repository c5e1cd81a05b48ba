#include "QuorvanDaemon/Gateway/StoreMovedBeacon.h"

#include <string>

#include "QuorvanEngine/Recall/TextKey.h"
#include "QuorvanRecall/Text/TextIndex.h"

namespace quorvan::daemon {

StoreMovedBeacon::StoreMovedBeacon(std::weak_ptr<recall::TextIndex> index, std::function<bool()> held,
                                   Publish publish)
    : index_(std::move(index)), held_(std::move(held)), publish_(std::move(publish)) {}

void StoreMovedBeacon::look() {
  if (!publish_) return;
  std::int64_t generation = 0;
  if (const auto index = index_.lock()) {
    const auto generations = index->generationsAtRead();
    const auto found = generations.find(std::string(engine::TextKinds::rawValue(engine::TextKind::memory)));
    if (found != generations.end()) generation = found->second;
  }
  const bool held = held_ && held_();
  // Held across the publication: two looks on two threads never publish out of order.
  std::lock_guard guard(lock_);
  const std::pair<std::int64_t, bool> now{generation, held};
  if (last_ == now) return;
  last_ = now;
  publish_(wire::GatewayEvent{wire::GatewayEvent::StoreMoved{generation, held}});
}

}  // namespace quorvan::daemon
