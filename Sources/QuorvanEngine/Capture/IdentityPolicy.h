// IdentityPolicy: the user's exclusion rules as the privacy gate asks them: how a
// surface may be kept (not at all, by its title only, or in full). The daemon's policy
// is live-replaceable; implementations must answer from any thread.
#pragma once

#include "QuorvanEngine/Capture/Surface.h"

namespace quorvan::engine {

enum class Treatment { block, titleOnly, full };

class IdentityPolicy {
 public:
  virtual ~IdentityPolicy() = default;
  virtual Treatment identityTreatment(const Surface& surface) const = 0;
};

}  // namespace quorvan::engine
