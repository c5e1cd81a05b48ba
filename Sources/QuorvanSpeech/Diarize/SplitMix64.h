// SplitMix64: the seeded random stream of the clustering (k-means seeding, UMAP).
// Each draw advances the state by the golden-ratio increment and mixes it; a uniform
// double is the top 53 bits times 2^-53, an index below n is the output modulo n.
#pragma once

#include <cstdint>

namespace quorvan::speech {

struct SplitMix64 {
  std::uint64_t state;
  explicit SplitMix64(std::uint64_t seed) : state(seed) {}
  std::uint64_t next() {
    std::uint64_t z = (state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  double uniform() { return double(next() >> 11) * 0x1.0p-53; }
  std::uint64_t below(std::uint64_t n) { return next() % n; }
};

}  // namespace quorvan::speech
