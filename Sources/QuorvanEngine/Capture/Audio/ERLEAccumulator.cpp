#include "QuorvanEngine/Capture/Audio/ERLEAccumulator.h"

#include <cmath>

namespace quorvan::engine {

double ERLEAccumulator::energy(const std::vector<float>& s) {
  double sum = 0;
  for (float x : s) sum += double(x) * double(x);
  return sum;
}

void ERLEAccumulator::add(const std::vector<float>& mic, const std::vector<float>& cleaned, bool referenceActive) {
  totalFrames_ += 1;
  if (!referenceActive) return;
  activeFrames_ += 1;
  micEnergy_ += energy(mic);
  cleanedEnergy_ += energy(cleaned);
}

void ERLEAccumulator::addEnergies(double micEnergy, double cleanedEnergy, bool referenceActive) {
  totalFrames_ += 1;
  if (!referenceActive) return;
  activeFrames_ += 1;
  micEnergy_ += micEnergy;
  cleanedEnergy_ += cleanedEnergy;
}

void ERLEAccumulator::absorb(const ERLEAccumulator& other) {
  micEnergy_ += other.micEnergy_;
  cleanedEnergy_ += other.cleanedEnergy_;
  activeFrames_ += other.activeFrames_;
  totalFrames_ += other.totalFrames_;
}

double ERLEAccumulator::erleDb() const {
  if (micEnergy_ > 0 && cleanedEnergy_ > 0) return 10 * std::log10(micEnergy_ / cleanedEnergy_);
  return 0;
}

double ERLEAccumulator::rms(const std::vector<float>& samples) {
  if (samples.empty()) return 0;
  return std::sqrt(energy(samples) / double(samples.size()));
}

}  // namespace quorvan::engine
