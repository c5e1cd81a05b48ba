// ERLEAccumulator: how much echo the canceller removed (echo return loss enhancement),
// summed over the frames whose far-end reference was active. A value; one owner.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace quorvan::engine {

class ERLEAccumulator {
 public:
  static constexpr double referenceActiveRMSFloor = 0.001;

  void add(const std::vector<float>& mic, const std::vector<float>& cleaned, bool referenceActive);
  // The same from the frames' sums of squares.
  void addEnergies(double micEnergy, double cleanedEnergy, bool referenceActive);
  void absorb(const ERLEAccumulator& other);
  // 10·log10(mic energy / cleaned energy) when both are above 0, else 0.
  double erleDb() const;
  std::uint64_t activeFrames() const { return activeFrames_; }
  std::uint64_t totalFrames() const { return totalFrames_; }

  // Sum of squares, in double precision.
  static double energy(const std::vector<float>& samples);
  // Root mean square, summed in double precision; 0 for no samples.
  static double rms(const std::vector<float>& samples);
  // Strictly above the floor: an RMS of exactly 0.001 is inactive.
  static bool referenceActive(const std::vector<float>& samples) {
    return activeEnergy(energy(samples), samples.size());
  }
  // The same from a frame's sum of squares and its length.
  static bool activeEnergy(double energy, std::size_t samples) {
    return (samples == 0 ? 0.0 : std::sqrt(energy / double(samples))) > referenceActiveRMSFloor;
  }

 private:
  double micEnergy_ = 0;
  double cleanedEnergy_ = 0;
  std::uint64_t activeFrames_ = 0;
  std::uint64_t totalFrames_ = 0;
};

}  // namespace quorvan::engine
