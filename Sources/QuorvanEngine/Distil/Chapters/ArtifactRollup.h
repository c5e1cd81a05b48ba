// ArtifactRollup: per "artifact:" ref of a moment cache, the attended seconds of the
// moments that mention it, the chapters they fall in, the project, tickets and people
// seen alongside. DistilPass: the one-shot distillation of a whole moment cache into
// chapters, ranked entities, artifacts and threads. Pure.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "QuorvanEngine/Distil/Chapters/Chapter.h"
#include "QuorvanEngine/Moment/MomentStore.h"
#include "QuorvanEngine/Recall/Threads.h"

namespace quorvan::engine {

struct ArtifactEntity {
  std::string id;
  std::int64_t seconds = 0;
  std::vector<std::int64_t> chapters;  // indices into the chapter list, ascending
  std::optional<std::string> project;
  std::vector<std::string> tickets;
  std::vector<std::string> people;
  friend bool operator==(const ArtifactEntity&, const ArtifactEntity&) = default;
};

namespace ArtifactRollup {
std::vector<ArtifactEntity> rollup(const MomentStore& store, const std::vector<Chapter>& chapters);
}  // namespace ArtifactRollup

struct Distilled {
  std::vector<Chapter> chapters;
  std::vector<RankedEntity> entities;
  std::vector<ArtifactEntity> artifacts;
  std::vector<Thread> threads;
  friend bool operator==(const Distilled&, const Distilled&) = default;
};

namespace Distil {
Distilled pass(const MomentStore& store, Instant now);
}  // namespace Distil

}  // namespace quorvan::engine
