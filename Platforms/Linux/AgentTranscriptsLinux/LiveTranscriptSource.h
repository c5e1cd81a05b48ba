// LiveTranscriptSource: the engine's TranscriptSource over Claude Code's transcript
// files under its projects folder (P = project folder, S = UUID-shaped session folder):
//   P/*.jsonl                                   session transcripts
//   P/S/subagents/agent-X.jsonl                 sub-agent transcripts of session S
//   P/S/subagents/workflows/W/agent-X.jsonl     the same, kept in a workflow folder
//   <transcript without .jsonl>.meta.json       a sub-agent's record (description, parent)
// Lists files modified within the enrollment window, works out each file's session id
// once per path and reads a sub-agent's record once it exists. Only reads; keeps
// nothing on disk. Safe from several threads (the caches are under one lock, file
// work happens outside it).
#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "QuorvanEngine/Transcripts/ClaudeSubagentNames.h"
#include "QuorvanEngine/Transcripts/TranscriptSource.h"

namespace quorvan::live {

class LiveTranscriptSource final : public engine::TranscriptSource {
 public:
  using Clock = std::function<double()>;  // seconds since 1970

  LiveTranscriptSource(std::string root, double enrollmentWindow, Clock clock);

  std::vector<engine::TranscriptFileRef> files() override;
  using engine::TranscriptSource::files;
  std::set<std::string> discoveryTools() const override { return {"claude"}; }
  std::optional<engine::TranscriptFileStamp> stamp(const std::string& path) override;
  std::optional<std::string> read(const std::string& path, std::int64_t offset, std::int64_t limit) override;

  std::map<std::string, engine::ClaudeSubagentMeta> subagentMetas(const std::set<std::string>& ids);

  // Project folders whose name begins with `prefix` (a mod run's own, which nothing else
  // writes) are removed once every transcript in them has been read to its end and none
  // has changed for `quietSeconds`: a run's transcripts last until the tailer has them.
  void removeWhenRead(std::string prefix, double quietSeconds);

  static bool isUUIDShaped(const std::string& text);
  static bool isAgentStem(const std::string& stem);

 private:
  using Visitor = std::function<void(const std::string& path, const std::string& name,
                                     const std::optional<std::string>& parent)>;
  bool walk(const Visitor& visit);
  void subagents(const std::string& sessionFolder, const std::string& parent, const Visitor& visit);
  std::string sessionID(const std::string& path, const std::string& name);
  std::optional<engine::ClaudeSubagentMeta> meta(const std::string& path, const std::string& name);
  // Whether `path`, its links followed, still lies inside the projects folder.
  bool staysInside(const std::string& path) const;

  std::string root_;
  double enrollmentWindow_;
  Clock clock_;
  std::string removablePrefix_;
  double quietSeconds_ = 0;
  std::mutex lock_;  // guards idByPath_, metaByPath_, readTo_
  std::map<std::string, std::string> idByPath_;
  // The size each transcript was read to its end at.
  std::map<std::string, std::int64_t> readTo_;
  std::map<std::string, engine::ClaudeSubagentMeta> metaByPath_;
};

}  // namespace quorvan::live
