#pragma once

#include <string>
#include <vector>

#include "QuorvanFoundations/Instant.h"

namespace quorvan::engine {

struct VoiceBucket {
  struct Span {
    Instant start;
    Instant end;
    friend bool operator==(const Span&, const Span&) = default;
  };
  std::string id;
  std::vector<Span> spans;
  friend bool operator==(const VoiceBucket&, const VoiceBucket&) = default;
};

}  // namespace quorvan::engine
