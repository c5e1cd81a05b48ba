// Reads the three grants from the running desktop without ever prompting:
// - Screen Recording: the X display opens and a 1x1 image of the root window can be read;
// - Accessibility: the AT-SPI status on the session bus answers IsEnabled = true or
//   ScreenReaderEnabled = true (toolkits register their trees under either);
// - Microphone: the sound server answers and has a source that is not a monitor
//   (no server: unknown; the server refuses this client: denied).
// Anything that cannot be told reads unknown. Asking: only Accessibility can be asked on
// Linux (IsEnabled is set true); the other two answer their reading.
#pragma once

#include "QuorvanGrants/Grants.h"

namespace quorvan::grants::linux_live {

class LiveGrantReading final : public GrantReading {
 public:
  GrantState read(GrantKind kind) override;
};

class LiveGrantAsking final : public GrantAsking {
 public:
  explicit LiveGrantAsking(GrantReading& reading) : reading_(reading) {}
  void ask(GrantKind kind) override;

 private:
  GrantReading& reading_;
};

}  // namespace quorvan::grants::linux_live
