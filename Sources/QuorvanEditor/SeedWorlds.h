// The three built-in demo worlds the seeded store shows: an empty first day, a small
// hand-written life, and a large generated world that puts every list and layout of
// the editor under load. Built afresh as values on every call, dated around the fixed
// seed day so they look the same on every run. Any thread.
#pragma once

#include <cstdint>
#include <vector>

#include "QuorvanEditor/EditorRecords.h"

namespace quorvan::editor {

struct SeedWorldData {
  EditorScope root;
  std::vector<EditorMoment> moments;
  std::int64_t meetingCount = 0;
};

namespace SeedWorlds {
SeedWorldData build(SeedWorld world);
// The generated moments: "moment-<i>", seven minutes apart, newest first.
std::vector<EditorMoment> moments(std::int64_t count);
}  // namespace SeedWorlds

}  // namespace quorvan::editor
