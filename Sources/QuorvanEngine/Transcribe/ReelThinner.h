// ReelThinner: once every segment of a meeting has settled, thins the meeting's screen
// reel to at most one frame every keepEvery seconds. Store failures are traced and
// answered with 0; nothing throws. Built per call; relies on the store's serialisation.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "QuorvanFoundations/Instant.h"

namespace quorvan::engine {

class DataStore;

class ReelThinner {
 public:
  ReelThinner(DataStore& data, double keepEvery) : data_(data), keepEvery_(keepEvery) {}

  // The number of frames deleted.
  std::int64_t thinIfComplete(const std::string& meeting);
  // Kept frames are at least keepEvery apart (a frame exactly keepEvery after the last
  // kept one is kept); the rest are victims. Idempotent.
  static std::vector<Instant> victims(std::vector<Instant> stamps, double keepEvery);

 private:
  DataStore& data_;
  const double keepEvery_;
};

}  // namespace quorvan::engine
