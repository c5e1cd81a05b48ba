#include "QuorvanEngine/Transcribe/MachineMood.h"

namespace quorvan::engine {

DrainPace MachineMood::pace() const {
  const auto idleFor = sensor->secondsIdle();
  const bool idle = sensor->screenLockedOrAsleep() || (idleFor && *idleFor >= idleFloorSeconds);
  const ThermalLevel thermal = sensor->thermal();
  if (!idle) return DrainPace::trickle;
  return sensor->onACPower() && static_cast<int>(thermal) <= static_cast<int>(thermalCeiling) ? DrainPace::sprint
                                                                                              : DrainPace::trickle;
}

}  // namespace quorvan::engine
