#include "QuorvanEditorFaces/EditorFolderMaps.h"

#include "QuorvanEditor/EditorLiveStore.h"
#include "QuorvanEditorFaces/EditorRulesFace.h"

namespace quorvan::editor {

namespace {

class StoreFolderMaps final : public FolderMaps {
 public:
  explicit StoreFolderMaps(EditorStore& store) : store_(store) {}
  void map(const std::string& folder, const std::string& scope, Done done) override {
    store_.mapFolder(folder, scope, std::move(done));
  }

 private:
  EditorStore& store_;
};

class LinkFolderMaps final : public FolderMaps {
 public:
  explicit LinkFolderMaps(EditorLiveStore& store) : store_(store) {}
  void map(const std::string& folder, const std::string& scope, Done done) override {
    wire::NotesRequest::MapPath ask{folder, scope};
    auto* store = &store_;
    store_.serializedLeg(wire::GatewayRequest(ask), EditorLiveStore::Lane::now,
                         [store, done](wire::GatewayResponse r, EditorLiveStore::LinkLeg) {
                           auto outcome = RuleWrites::outcome(r, "scope_map_folder");
                           if (!outcome.ok) return done(outcome);
                           // The board gains the folder (or the new scope) before the face hears back.
                           store->load([done, outcome] { done(outcome); });
                         });
  }

 private:
  EditorLiveStore& store_;
};

}  // namespace

std::unique_ptr<FolderMaps> FolderMaps::forStore(EditorStore& store) {
  if (auto* live = dynamic_cast<EditorLiveStore*>(&store)) return std::make_unique<LinkFolderMaps>(*live);
  return std::make_unique<StoreFolderMaps>(store);
}

}  // namespace quorvan::editor
