// How the scopes face maps a folder to a scope: through the store's contract, or, over
// the live store while its contract refuses folder writes, straight through its request
// link, reading the scope board again when the daemon accepts. The outcome is a
// sentence; nothing throws. Main thread.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "QuorvanEditor/EditorStore.h"

namespace quorvan::editor {

class FolderMaps {
 public:
  using Done = std::function<void(EditorWriteOutcome)>;
  virtual ~FolderMaps() = default;
  virtual void map(const std::string& folder, const std::string& scope, Done done) = 0;
  static std::unique_ptr<FolderMaps> forStore(EditorStore& store);
};

}  // namespace quorvan::editor
