// LiveCursorTranscriptSource: the engine's TranscriptSource over the Cursor agent's
// transcripts, <root>/<slug>/agent-transcripts/<S>/<S>.jsonl for a chat S and
// .../<S>/subagents/<M> for its sub-agents. Only chats of the command-line agent (an
// identifier also found one level down in the chats folder) are listed as top-level
// sessions; sub-agents are listed for every chat folder. Parent links, working
// folders and sub-agent task names are cached per path and pruned after each listing;
// a parent transcript is read whole at most once per size while a name is missing.
// Reads only; thread-safe (caches under one lock, file work outside it).
#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include "QuorvanEngine/Transcripts/TranscriptSource.h"

namespace quorvan::live {

class LiveCursorTranscriptSource final : public engine::TranscriptSource {
 public:
  using Clock = std::function<double()>;  // seconds since 1970

  LiveCursorTranscriptSource(std::string root, std::string chats, double enrollmentWindow, Clock clock);

  std::vector<engine::TranscriptFileRef> files() override;
  using engine::TranscriptSource::files;
  std::set<std::string> discoveryTools() const override { return {"cursor"}; }
  std::optional<engine::TranscriptFileStamp> stamp(const std::string& path) override;
  std::optional<std::string> read(const std::string& path, std::int64_t offset, std::int64_t limit) override;

  // Sub-agent session -> task name, for the listed paths whose name was found.
  std::map<std::string, std::string> names();
  int parentReads();

  struct NoneYet {};
  struct TooLong {};
  using FirstLine = std::variant<std::string, NoneYet, TooLong>;
  static FirstLine firstLine(const std::string& path, std::size_t chunk);

 private:
  struct Found {
    std::string session, name;
  };
  struct Missed {
    std::string ask;
    std::optional<std::int64_t> parentSize;
  };
  struct NoAsk {};
  using Named = std::variant<Found, Missed, NoAsk>;
  // Not decidable yet: nothing; decided: an optional parent.
  std::optional<std::optional<std::string>> parent(const std::string& path, const std::string& session);
  std::optional<std::string> cwd(const std::string& slug);
  std::optional<std::string> name(const std::string& child, const std::string& session, const std::string& parentFile);
  std::optional<std::string> lookUp(const std::string& child, const std::string& session, const std::string& ask,
                                    const std::string& parentFile);

  std::string root_, chats_;
  double enrollmentWindow_;
  Clock clock_;
  std::mutex lock_;  // guards the five fields below
  std::map<std::string, std::optional<std::string>> parentByPath_;
  std::map<std::string, std::optional<std::string>> cwdBySlug_;
  std::map<std::string, Named> nameByPath_;
  std::set<std::string> listed_;
  int parentReads_ = 0;
};

}  // namespace quorvan::live
