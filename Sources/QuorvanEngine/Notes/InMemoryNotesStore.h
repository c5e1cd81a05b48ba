// InMemoryNotesStore: the whole notes contract in process memory behind one lock.
//
// The reference behaviour of NotesStore: EncryptedNotesStore gives the same answers
// from SQL. Validates nothing and stores exactly what it is given; nothing reaches
// disk. Ids start at 1 and only grow. Every operation holds the lock for its whole
// body; seam notices go out after the lock is released, on the calling thread. The
// lock is not re-entrant: an editAtomic transform must not call back into the store.
#pragma once

#include <map>
#include <mutex>

#include "QuorvanEngine/Notes/NotesStore.h"

namespace quorvan::engine {

class InMemoryNotesStore final : public NotesStore {
 public:
  InMemoryNotesStore() = default;

  std::optional<Note> note(std::int64_t id) override;
  std::vector<NoteTextRow> noteTexts() override;
  std::vector<Behaviour> behaviours() override;
  std::vector<KindCount> kindCounts(const std::optional<std::string>& pathPrefix) override;
  std::int64_t noteCount() override;

  bool remove(std::int64_t id) override;
  NoteMergeOutcome editAtomic(std::int64_t id, Instant at, const NoteTransform& transform) override;
  bool raiseRulesFileRev(std::int64_t id, std::int64_t from, std::int64_t to) override;
  std::vector<Note> notes() override;
  void mapPath(const std::string& folder, const std::string& path) override;
  std::vector<PathMapping> pathMappings() override;
  std::vector<PathCount> pathCounts() override;
  std::vector<PathKindCount> pathKindCounts() override;

 protected:
  std::vector<Note> listByKind(const std::string& kind, const std::optional<std::string>& pathPrefix,
                               const std::optional<NoteFilters>& filters) override;
  std::int64_t writeNote(const std::string& text, const std::string& why, const std::string& writer,
                         const std::string& kind, const std::string& path, const NoteFilters& filters,
                         const std::optional<std::string>& title, const std::optional<std::string>& subagent,
                         const std::optional<std::string>& session, Instant at) override;
  bool editNote(std::int64_t id, const std::optional<std::string>& text, const std::optional<std::string>& why,
                const std::optional<std::string>& kind, const std::optional<std::string>& path,
                const std::optional<NoteFilters>& filters, const std::optional<std::string>& title, Instant at) override;

 private:
  std::mutex lock_;                             // guards rows_, registry_ and nextID_
  std::map<std::int64_t, Note> rows_;           // every note, by id
  std::map<std::string, std::string> registry_;  // folder -> path
  std::int64_t nextID_ = 1;
};

}  // namespace quorvan::engine
