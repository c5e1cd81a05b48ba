// Three read-only views over recently captured moments, for the distiller's summary:
// the subjects that run through more than one chapter (Threads), every ref ranked by
// the attended time spent on it (EntityRank), and whether a list of moments belongs
// to one single meeting (MeetingView). Pure functions.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "QuorvanEngine/Distil/Chapters/Chapter.h"
#include "QuorvanEngine/Moment/Moment.h"
#include "QuorvanEngine/Moment/MomentStore.h"

namespace quorvan::engine {

struct Thread {
  std::string subject;
  std::vector<std::int64_t> chapters;  // positions in the chapter list given, ascending
  friend bool operator==(const Thread&, const Thread&) = default;
};

struct RankedEntity {
  std::string entity;
  std::int64_t seconds = 0;
  friend bool operator==(const RankedEntity&, const RankedEntity&) = default;
};

struct Threads {
  static std::vector<Thread> view(const MomentStore& cache, const std::vector<Chapter>& chapters);
};

struct EntityRank {
  static std::vector<RankedEntity> rank(const MomentStore& cache);
};

struct MeetingView {
  // The one meeting the moments belong to (agent runs and moments without a
  // sequence ignored), or nothing when none or more than one.
  static std::optional<Sequence> foreground(const std::vector<Moment>& moments);
};

}  // namespace quorvan::engine
