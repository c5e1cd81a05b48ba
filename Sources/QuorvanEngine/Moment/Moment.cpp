#include "QuorvanEngine/Moment/Moment.h"

#include "QuorvanFoundations/Json.h"

namespace quorvan::engine {

}  // namespace quorvan::engine
