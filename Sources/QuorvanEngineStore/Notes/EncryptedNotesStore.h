// EncryptedNotesStore: the notes contract over the `note` and `path_map` tables of
// the truth database.
//
// Every write is one transaction on the pool's single writer and keeps the note's
// full-text row (RecallIndex) and its vector (`fingerprint`) in step: text-changing
// writes re-index the note, edits and deletes drop its vector. Reads run on the
// pool's readers against the last committed state. Notices go to the text-index seam
// after the commit, on the calling thread; nothing is held in memory besides the
// writer and the seam. Also hands the daemon the fingerprint operations, each one
// transaction. Database errors are thrown unchanged (sql::SQLError); the failing
// transaction rolls back whole. Thread-safe.
#pragma once

#include <memory>
#include <mutex>

#include "QuorvanEngine/Data/IdLedger.h"
#include "QuorvanEngine/Notes/NotesStore.h"
#include "QuorvanSQL/DatabaseWriter.h"

namespace quorvan::store {

class EncryptedNotesStore final : public engine::NotesStore {
 public:
  explicit EncryptedNotesStore(std::shared_ptr<sql::DatabaseWriter> data);

  std::optional<engine::Note> note(std::int64_t id) override;
  std::vector<engine::NoteTextRow> noteTexts() override;
  std::vector<engine::Behaviour> behaviours() override;
  std::vector<engine::KindCount> kindCounts(const std::optional<std::string>& pathPrefix) override;
  std::int64_t noteCount() override;

  bool remove(std::int64_t id) override;
  engine::NoteMergeOutcome editAtomic(std::int64_t id, engine::Instant at, const engine::NoteTransform& transform) override;
  bool raiseRulesFileRev(std::int64_t id, std::int64_t from, std::int64_t to) override;
  std::vector<engine::Note> notes() override;
  void mapPath(const std::string& folder, const std::string& path) override;
  std::vector<engine::PathMapping> pathMappings() override;
  std::vector<engine::PathCount> pathCounts() override;
  bool holdsPath(const std::string& path) override;
  std::vector<engine::PathKindCount> pathKindCounts() override;

  // ---- fingerprints (the daemon's vector worker) ----------------------------------------------
  bool writeFingerprint(std::int64_t id, const std::vector<float>& vector, const std::string& model, engine::Instant at,
                        std::optional<engine::Instant> editedAt);
  std::vector<std::pair<std::int64_t, std::vector<float>>> fingerprints(const std::string& model);
  std::vector<std::int64_t> unfingerprinted(const std::string& model);

  sql::DatabaseWriter& data() const { return *data_; }

  // From now on each new memory's id is covered by `ledger` inside the transaction that
  // files it: a memory whose id the ledger cannot cover is not filed (the write throws
  // the ledger's cause), so no id is acknowledged that a store put back from a backup
  // could hand out again. None: the store's own count alone.
  void setIdLedger(std::shared_ptr<engine::IdLedger> ledger);

 protected:
  std::vector<engine::Note> listByKind(const std::string& kind, const std::optional<std::string>& pathPrefix,
                                       const std::optional<engine::NoteFilters>& filters) override;
  std::int64_t writeNote(const std::string& text, const std::string& why, const std::string& writer,
                         const std::string& kind, const std::string& path, const engine::NoteFilters& filters,
                         const std::optional<std::string>& title, const std::optional<std::string>& subagent,
                         const std::optional<std::string>& session, engine::Instant at) override;
  bool editNote(std::int64_t id, const std::optional<std::string>& text, const std::optional<std::string>& why,
                const std::optional<std::string>& kind, const std::optional<std::string>& path,
                const std::optional<engine::NoteFilters>& filters, const std::optional<std::string>& title,
                engine::Instant at) override;

 private:
  std::shared_ptr<sql::DatabaseWriter> data_;
  std::mutex ledgerLock_;  // guards ledger_
  std::shared_ptr<engine::IdLedger> ledger_;
};

}  // namespace quorvan::store
