#include "QuorvanEditor/EditorWorlds.h"

#include <vector>

namespace quorvan::editor {

EditorWorlds::EditorWorlds(std::shared_ptr<wire::QuorvanClient> client, EditorWorld world, kit::MainQueue& main,
                           kit::BlockingWork& work, EditorLiveStore::LogSink log, EditorLiveStore::Relay relay)
    : main_(main),
      seeded_(world),
      live_(std::move(client), main, work, std::move(log), std::move(relay)),
      world_(world) {
  if (world_ == EditorWorld::realData) reloadLater();
}

EditorWorlds::~EditorWorlds() { *alive_ = false; }

void EditorWorlds::reloadLater() {
  std::weak_ptr<bool> alive = alive_;
  main_.post([this, alive] {
    const auto live = alive.lock();
    if (live && *live) live_.load();
  });
}

void EditorWorlds::switchWorld(EditorWorld world) {
  if (world == EditorWorld::realData) {
    if (!live_.loaded() || world_ != EditorWorld::realData) reloadLater();
  } else {
    if (world == world_) return;
    seeded_.switchWorld(world);
  }
  world_ = world;
  std::vector<std::function<void()>> calls;
  for (const auto& [token, fn] : listeners_) calls.push_back(fn);
  for (auto& fn : calls) fn();
}

void EditorWorlds::resetWorld() {
  if (isSeed(world_)) {
    seeded_.resetWorld();
  } else {
    live_.resetWorld();
  }
}

int EditorWorlds::observe(std::function<void()> changed) {
  const int token = ++nextToken_;
  listeners_.emplace(token, std::move(changed));
  return token;
}

void EditorWorlds::unobserve(int token) { listeners_.erase(token); }

}  // namespace quorvan::editor
