// Chapter: one chapter as the cutter and the pipeline produce it, before the Distiller
// gives it an id: its member moments, its span, its kind and whether it can still grow.
// A plain value.
#pragma once

#include <cstdint>
#include <vector>

#include "QuorvanEngine/Distil/Chapters/DistChapter.h"
#include "QuorvanFoundations/Instant.h"

namespace quorvan::engine {

struct Chapter {
  std::vector<std::int64_t> momentIDs;
  Instant start;
  Instant end;
  ChapterKind kind = ChapterKind::work;
  bool sealed = true;  // false only for the chapter still open at the cut's `now`
  friend bool operator==(const Chapter&, const Chapter&) = default;
};

}  // namespace quorvan::engine
