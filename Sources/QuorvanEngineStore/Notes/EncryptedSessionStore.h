// EncryptedSessionStore: the agent-session registry over the `session` table of the
// truth database. Holds only the writer it was made with: reads run on the pool's
// readers, writes as one transaction each on its single writer. A sighting's
// existence check and its write are separate steps (the transcript reader runs
// between them, outside any transaction); a racing first sighting lands in the
// upsert's conflict branch and counts as a repeat. Throws sql::SQLError. Thread-safe.
#pragma once

#include <memory>

#include "QuorvanEngine/Notes/SessionStore.h"
#include "QuorvanSQL/DatabaseWriter.h"

namespace quorvan::store {

class EncryptedSessionStore final : public engine::SessionStore {
 public:
  explicit EncryptedSessionStore(std::shared_ptr<sql::DatabaseWriter> data) : data_(std::move(data)) {}

  std::optional<engine::SessionRow> sight(const std::string& id, const std::string& harness, const std::string& scopeGuess,
                                          const std::optional<std::string>& birthCwd,
                                          const std::optional<std::string>& transcriptPath, bool countsPrompt,
                                          const engine::TypedPromptsReader& typedPrompts, engine::Instant now) override;
  std::optional<engine::SessionRow> session(const std::string& id) override;
  std::optional<std::string> setScope(const std::string& id, const std::string& scope, const std::string& source,
                                      engine::Instant now) override;
  std::vector<engine::SessionRow> sessions() override;
  std::vector<engine::SessionRow> recentInScope(const std::string& scope, const std::string& excluding,
                                                engine::Instant since, std::int64_t minPrompts, std::int64_t limit) override;

 private:
  std::shared_ptr<sql::DatabaseWriter> data_;
};

}  // namespace quorvan::store
