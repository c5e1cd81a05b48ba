#include "QuorvanEditorFaces/EditorLineEraser.h"

#include <memory>

namespace quorvan::editor::EditorLineEraser {

namespace {

using R = EditorLineEraseResult;
using Done = std::function<void(R)>;

R fromDelete(const EditorLineDelete& answer, const std::optional<EditorTranscript>& fresh, bool* refused) {
  *refused = false;
  if (auto* d = std::get_if<EditorLineDeleted>(&answer)) return {R::Case::erased, d->transcript, {}};
  if (auto* f = std::get_if<EditorFailed>(&answer)) return {R::Case::failed, std::nullopt, f->message};
  *refused = true;
  return {R::Case::stuck, fresh, {}};
}

void classify(const EditorTranscript::Line& shown, const std::string& meeting, EditorStore& store,
              EditorTranscript fresh, Done done) {
  std::vector<const EditorTranscript::Line*> candidates;
  bool idStillThere = false;
  for (const auto& l : fresh.lines) {
    if (l.at == shown.at && l.speaker == shown.speaker && l.text == shown.text) candidates.push_back(&l);
    idStillThere = idStillThere || l.id == shown.id;
  }
  if (candidates.size() > 1) return done({R::Case::stuck, fresh, {}});
  if (candidates.empty()) return done({idStillThere ? R::Case::changed : R::Case::unchanged, fresh, {}});
  auto line = *candidates.front();
  store.deleteLine(meeting, line.id, line.witness, [fresh, done](EditorLineDelete answer) {
    bool refused = false;
    done(fromDelete(answer, fresh, &refused));
  });
}

}  // namespace

void erase(const EditorTranscript::Line& shown, const std::string& meeting, EditorStore& store, Done done) {
  store.deleteLine(meeting, shown.id, shown.witness, [shown, meeting, &store, done](EditorLineDelete answer) {
    bool refused = false;
    auto result = fromDelete(answer, std::nullopt, &refused);
    if (!refused) return done(result);
    store.transcript(meeting, [shown, meeting, &store, done](EditorTranscriptResult read) {
      if (auto* f = std::get_if<EditorFailed>(&read)) return done({R::Case::failed, std::nullopt, f->message});
      classify(shown, meeting, store, std::get<EditorTranscriptWords>(read).transcript, done);
    });
  });
}

}  // namespace quorvan::editor::EditorLineEraser
