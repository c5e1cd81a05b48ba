// EditorWorlds: the one owner per process of the editor's two stores (the live store
// over the gateway client and the seeded demo worlds) and of the world shown now. The
// settings app's World menu calls switchWorld and resetWorld and checks the item of
// `world()`; the editor window shows the store `store()` returns. Starting on, or
// coming back to, real data loads the live store; any number of loads asked for while
// one runs fold into one more. Main thread only.
#pragma once

#include <functional>
#include <map>
#include <memory>

#include "QuorvanEditor/EditorLiveStore.h"
#include "QuorvanEditor/SeededStore.h"

namespace quorvan::editor {

class EditorWorlds {
 public:
  static constexpr EditorWorld dayZero = EditorWorld::dayZero;
  static constexpr EditorWorld someData = EditorWorld::someData;
  static constexpr EditorWorld powerUser = EditorWorld::powerUser;
  static constexpr EditorWorld realData = EditorWorld::realData;

  EditorWorlds(std::shared_ptr<wire::QuorvanClient> client, EditorWorld world, kit::MainQueue& main,
               kit::BlockingWork& work, EditorLiveStore::LogSink log = {}, EditorLiveStore::Relay relay = {});
  ~EditorWorlds();
  EditorWorlds(const EditorWorlds&) = delete;
  EditorWorlds& operator=(const EditorWorlds&) = delete;

  EditorWorld world() const { return world_; }
  SeededStore& seeded() { return seeded_; }
  EditorLiveStore& live() { return live_; }
  // The store of the world shown: live for real data, seeded for a demo world.
  EditorStore& store() { return isSeed(world_) ? static_cast<EditorStore&>(seeded_) : live_; }

  void switchWorld(EditorWorld world);
  void resetWorld();

  // Runs after every switch (also to the same world), on the main thread.
  int observe(std::function<void()> changed);
  void unobserve(int token);

 private:
  void reloadLater();
  kit::MainQueue& main_;
  SeededStore seeded_;
  EditorLiveStore live_;
  EditorWorld world_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  int nextToken_ = 0;
  std::map<int, std::function<void()>> listeners_;
};

}  // namespace quorvan::editor
