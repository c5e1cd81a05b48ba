// TranscriptBatch: a bounded run of transcript messages that becomes one transcript
// moment: its time span, its "User: ..."/"Assistant: ..." lines joined by "\n" (never
// empty), the files, continued sessions and first working folder it named, and the
// agent's line ids of the messages it holds (those that carry one), in order.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "QuorvanFoundations/Instant.h"

namespace quorvan::engine {

struct TranscriptBatch {
  Instant at;
  Instant last;
  std::string text;
  std::vector<std::string> files;
  std::vector<std::string> continues;
  std::optional<std::string> cwd;
  std::vector<std::string> lineIDs;

  TranscriptBatch() = default;
  TranscriptBatch(Instant at, std::optional<Instant> last, std::string text, std::vector<std::string> files = {},
                  std::vector<std::string> continues = {}, std::optional<std::string> cwd = std::nullopt)
      : at(at), last(last.value_or(at)), text(std::move(text)), files(std::move(files)),
        continues(std::move(continues)), cwd(std::move(cwd)) {}

  friend bool operator==(const TranscriptBatch&, const TranscriptBatch&) = default;
};

}  // namespace quorvan::engine
