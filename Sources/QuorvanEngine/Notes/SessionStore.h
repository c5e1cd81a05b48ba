// SessionStore: the registry of the agent chat sessions that reach the product through
// its hook and MCP server, and InMemorySessionStore, the registry kept in memory.
//
// A row is created by the first accepted sighting (scope "guessed") or the first
// scope pin (harness "unknown"), and changed by every later sighting or pin; nothing
// deletes rows. Sightings never move the scope, only pins do. The truth-database
// implementation is store::EncryptedSessionStore. Every operation may throw the
// implementation's error (only the database one does). Thread-safe.
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "QuorvanFoundations/Instant.h"
#include "QuorvanEngine/Notes/SessionRow.h"
#include "QuorvanEngine/Transcripts/TypedPrompts.h"

namespace quorvan::engine {

using TypedPromptsReader = std::function<std::optional<TypedPrompts>()>;

class SessionStore {
 public:
  virtual ~SessionStore() = default;

  // Registers or refreshes a session and returns its row as stored. `typedPrompts`
  // is asked at most once, only for a session not registered yet; a transcript that
  // reports zero typed prompts refuses the new session (absent, nothing written).
  virtual std::optional<SessionRow> sight(const std::string& id, const std::string& harness, const std::string& scopeGuess,
                                          const std::optional<std::string>& birthCwd,
                                          const std::optional<std::string>& transcriptPath, bool countsPrompt,
                                          const TypedPromptsReader& typedPrompts, Instant now) = 0;
  virtual std::optional<SessionRow> session(const std::string& id) = 0;
  // Pins the session's scope; the previous scope, absent when it was not registered
  // (a row with harness "unknown" is then created).
  virtual std::optional<std::string> setScope(const std::string& id, const std::string& scope, const std::string& source,
                                              Instant now) = 0;
  // Every row, id ascending.
  virtual std::vector<SessionRow> sessions() = 0;
  // One row per conversation of the scope seen at or after `since` whose largest
  // prompt count reaches `minPrompts`, leaving out the asking session's whole
  // conversation: the conversation's most recently seen session carrying that
  // largest count, newest first, at most `limit`.
  virtual std::vector<SessionRow> recentInScope(const std::string& scope, const std::string& excluding, Instant since,
                                                std::int64_t minPrompts, std::int64_t limit) = 0;

  // The first prompt count of a new session: the transcript's count less the prompt
  // being sighted now, plus that prompt when the call carries it.
  static std::int64_t firstPromptCount(std::int64_t transcriptCount, bool countsPrompt) {
    return std::max<std::int64_t>(transcriptCount - 1, 0) + (countsPrompt ? 1 : 0);
  }
};

class InMemorySessionStore final : public SessionStore {
 public:
  InMemorySessionStore() = default;

  std::optional<SessionRow> sight(const std::string& id, const std::string& harness, const std::string& scopeGuess,
                                  const std::optional<std::string>& birthCwd, const std::optional<std::string>& transcriptPath,
                                  bool countsPrompt, const TypedPromptsReader& typedPrompts, Instant now) override;
  std::optional<SessionRow> session(const std::string& id) override;
  std::optional<std::string> setScope(const std::string& id, const std::string& scope, const std::string& source,
                                      Instant now) override;
  std::vector<SessionRow> sessions() override;
  std::vector<SessionRow> recentInScope(const std::string& scope, const std::string& excluding, Instant since,
                                        std::int64_t minPrompts, std::int64_t limit) override;

 private:
  std::mutex lock_;                          // guards rows_; held while typedPrompts runs
  std::map<std::string, SessionRow> rows_;  // by session id
};

}  // namespace quorvan::engine
