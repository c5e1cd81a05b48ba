// KMeans: k-means++ seeding and Lloyd iterations with restarts, over a flat row-major
// array of doubles. One seeded SplitMix64 stream (seed + 0x1234) runs across all
// restarts; the restart with the strictly smallest inertia wins (the first on ties).
// Deterministic. Pure.
#pragma once

#include <cstdint>
#include <vector>

namespace quorvan::speech::KMeans {

std::vector<std::int64_t> fit(const std::vector<double>& points, std::size_t n, std::size_t d, std::size_t k,
                              int restarts, int maxIter, std::uint64_t seed);

}  // namespace quorvan::speech::KMeans
