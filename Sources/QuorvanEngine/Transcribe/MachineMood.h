// MachineMood: whether the transcription backlog may sprint (the machine is idle,
// plugged in and cool) or must trickle. Idle means the screen is locked or asleep, or
// no input for at least idleFloorSeconds. MachineSensor is the seam to the machine's
// state, read on the work lane; the live sensor is in the platform layer.
#pragma once

#include <memory>
#include <optional>

namespace quorvan::engine {

enum class ThermalLevel { nominal = 0, fair = 1, serious = 2, critical = 3 };
enum class DrainPace { sprint, trickle };

class MachineSensor {
 public:
  virtual ~MachineSensor() = default;
  virtual std::optional<double> secondsIdle() const = 0;
  virtual bool screenLockedOrAsleep() const = 0;
  virtual bool onACPower() const = 0;
  virtual ThermalLevel thermal() const = 0;
};

struct MachineMood {
  static constexpr double idleFloorSeconds = 300;
  static constexpr ThermalLevel thermalCeiling = ThermalLevel::fair;

  std::shared_ptr<const MachineSensor> sensor;

  DrainPace pace() const;
};

}  // namespace quorvan::engine
