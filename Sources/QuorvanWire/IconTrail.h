// IconTrail: the look of a client's status icon in three states, and the one rule
// that picks it, so every client that draws the icon agrees. Not sent on the wire.
#pragma once

#include "QuorvanWire/Contract.h"

namespace quorvan::wire {

enum class IconTrail { alert, solid, hollow };

namespace IconTrails {
// alert whenever something needs the user; otherwise solid only while the front
// window is recorded in full, hollow for every other front state.
constexpr IconTrail decide(bool alert, FrontRecording front) {
  if (alert) return IconTrail::alert;
  return front == FrontRecording::full ? IconTrail::solid : IconTrail::hollow;
}
}  // namespace IconTrails

}  // namespace quorvan::wire
