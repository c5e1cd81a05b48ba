// IdentityPolicy and ContentPolicy: the two questions the privacy gate asks. An
// identity policy says how much may be kept of an app, site or page; a content policy
// says whether a text holds something the user never wants kept. Implementations are
// immutable values or guard their state themselves: both are called from the capture
// and sweep queues at once. Neither may throw.
#pragma once

#include <string_view>

#include "QuorvanEngine/Privacy/Surface.h"

namespace quorvan::engine {

class IdentityPolicy {
 public:
  virtual ~IdentityPolicy() = default;
  virtual Treatment identityTreatment(const Surface& surface) const = 0;
};

class ContentPolicy {
 public:
  virtual ~ContentPolicy() = default;
  // True when the text must not be kept.
  virtual bool blocks(std::string_view text) const = 0;
};

}  // namespace quorvan::engine
