#include "QuorvanEngine/Moment/MomentSighting.h"

#include "QuorvanFoundations/Json.h"

namespace quorvan::engine {

}  // namespace quorvan::engine
