// Gate: the privacy gate, the identity policy (by application) and the content policy
// (by text) that every moment writer asks before keeping anything.
#pragma once

#include <memory>

#include "QuorvanEngine/Capture/ContentPolicy.h"
#include "QuorvanEngine/Capture/IdentityPolicy.h"

namespace quorvan::engine {

struct Gate {
  std::shared_ptr<const IdentityPolicy> identity;
  std::shared_ptr<const ContentPolicy> content;
};

}  // namespace quorvan::engine
