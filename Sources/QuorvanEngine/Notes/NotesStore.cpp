#include "QuorvanEngine/Notes/NotesStore.h"

namespace quorvan::engine {

NoteMergeOutcome NotesStore::editAtomic(std::int64_t id, Instant at, const NoteTransform& transform) {
  auto current = note(id);
  if (!current) return NoteMergeOutcome::notFound();
  const NoteMerge merge = transform(*current);
  if (const auto* b = std::get_if<NoteMerge::Bounce>(&merge.value)) return NoteMergeOutcome::bounced(b->message);
  if (std::holds_alternative<NoteMerge::NoChange>(merge.value)) return NoteMergeOutcome::noChange();
  const auto& a = std::get<NoteMerge::Apply>(merge.value);
  editNote(id, a.text, a.why, std::nullopt, std::nullopt, a.filters, a.title, at);
  return NoteMergeOutcome::applied();
}

}  // namespace quorvan::engine
