// CompositeTranscriptSource: several transcript sources seen as one, in order of
// precedence (the daemon: Claude Code, Codex, Cursor agent). A listing remembers which
// source listed each path; stamps and reads of a listed path go to that source only,
// others are asked of every source in order. The route map is swapped in whole at the
// end of a listing under a lock that is never held while a source is called.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <type_traits>
#include <vector>

#include "QuorvanEngine/Transcripts/TranscriptSource.h"

namespace quorvan::engine {

class CompositeTranscriptSource final : public TranscriptSource {
 public:
  explicit CompositeTranscriptSource(std::vector<std::shared_ptr<TranscriptSource>> sources);

  std::vector<TranscriptFileRef> files() override { return files(std::set<std::string>{}); }
  std::set<std::string> discoveryTools() const override;
  std::vector<TranscriptFileRef> files(const std::set<std::string>& skipping) override;
  std::optional<TranscriptFileStamp> stamp(const std::string& path) override;
  std::optional<std::string> read(const std::string& path, std::int64_t offset, std::int64_t limit) override;

 private:
  template <class Ask>
  std::invoke_result_t<Ask, TranscriptSource&> routed(const std::string& path, Ask ask);

  std::vector<std::shared_ptr<TranscriptSource>> sources_;
  std::mutex lock_;                            // guards routes_
  std::map<std::string, std::size_t> routes_;  // path -> index of the source that listed it
};

}  // namespace quorvan::engine
