#pragma once

#include "QuorvanFoundations/Instant.h"

namespace quorvan::engine {

struct WordStamp {
  Instant start;
  Instant end;
  friend bool operator==(const WordStamp&, const WordStamp&) = default;
};

}  // namespace quorvan::engine
