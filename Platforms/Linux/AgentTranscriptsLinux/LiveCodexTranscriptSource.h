// LiveCodexTranscriptSource: the engine's TranscriptSource over Codex's rollout files,
// <root>/Y/M/D/<name>.jsonl (Y, M, D decimal folders), whose first line is the thread's
// "session_meta" record. Each listed file gets the thread's session id (the UUID that
// ends the file name wins over the record), working folder, parent thread, a name (a
// sub-agent's saved name, else the session index's thread name) and, for a forked
// thread, the byte offset where its own history starts. Guardian sub-agents are left
// out. What a file yields is worked out once per path. Reads only; thread-safe.
#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "Platforms/Linux/AgentTranscriptsLinux/CodexSessionIndex.h"
#include "QuorvanEngine/Transcripts/TranscriptSource.h"

namespace quorvan::live {

class LiveCodexTranscriptSource final : public engine::TranscriptSource {
 public:
  using Clock = std::function<double()>;  // seconds since 1970

  struct Meta {
    std::string sessionID;
    std::optional<std::string> cwd;
    std::optional<std::string> threadID;
    std::optional<std::string> parent;
    bool copied = false;
    bool guardian = false;
    std::optional<std::string> agentPath;
    std::optional<std::string> agentNickname;
    std::optional<std::string> savedName() const;
    friend bool operator==(const Meta&, const Meta&) = default;
  };

  LiveCodexTranscriptSource(std::string root, double enrollmentWindow, Clock clock);

  std::vector<engine::TranscriptFileRef> files() override;
  using engine::TranscriptSource::files;
  std::set<std::string> discoveryTools() const override { return {"codex"}; }
  std::optional<engine::TranscriptFileStamp> stamp(const std::string& path) override;
  std::optional<std::string> read(const std::string& path, std::int64_t offset, std::int64_t limit) override;

  // Every rollout file whatever its age, with the same exclusions as `files()`.
  std::vector<engine::TranscriptFileRef> allFiles();

  static std::optional<std::string> firstLine(const std::string& path, std::size_t cap, std::size_t chunk);
  static std::optional<Meta> sessionMeta(const std::string& line);
  // The saved sub-agent name of a rollout file's first line (the rename pass's reader).
  static std::optional<std::string> savedNameAt(const std::string& path);
  static std::optional<std::int64_t> ownHistoryStart(const std::string& path, const std::string& threadID,
                                                     std::size_t chunk);

 private:
  struct Head {
    std::string sessionID;
    std::optional<std::string> cwd;
    std::optional<std::string> parent;
    std::int64_t ownHistoryStart = 0;
    bool skipped = false;
    std::optional<std::string> savedName;
  };
  std::vector<engine::TranscriptFileRef> walk(std::optional<double> window);
  std::optional<Head> resolve(const std::string& path, const std::string& name);

  std::string root_;
  double enrollmentWindow_;
  Clock clock_;
  CodexSessionIndex sessionIndex_;
  std::mutex lock_;  // guards heads_
  std::map<std::string, Head> heads_;
};

}  // namespace quorvan::live
