// TranscriptSource: the seam through which the transcript lane sees agent transcript
// files. A source lists the files it knows, stamps a path and reads a byte range of
// a path; the live layer implements one per tool over the file system, tests use
// fixtures. Every call is synchronous and throws nothing; the tailer calls a source
// from its one serial queue while agents keep appending.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "QuorvanEngine/Transcripts/TranscriptFileRef.h"

namespace quorvan::engine {

class TranscriptSource {
 public:
  virtual ~TranscriptSource() = default;

  virtual std::vector<TranscriptFileRef> files() = 0;
  // The tools whose files this source can list; empty by default.
  virtual std::set<std::string> discoveryTools() const { return {}; }
  // The files without the skipped tools' files. When every discovery tool is
  // skipped the source is not even listed, so a silenced tool's folders are not walked.
  virtual std::vector<TranscriptFileRef> files(const std::set<std::string>& skipping);
  // Nothing when the path cannot be queried.
  virtual std::optional<TranscriptFileStamp> stamp(const std::string& path) = 0;
  // At most `limit` bytes from `offset`: shorter at the end of the file, empty when
  // there is nothing beyond the offset, nothing when the read failed.
  virtual std::optional<std::string> read(const std::string& path, std::int64_t offset, std::int64_t limit) = 0;
};

}  // namespace quorvan::engine
