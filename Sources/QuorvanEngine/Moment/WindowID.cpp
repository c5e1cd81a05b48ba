#include "QuorvanEngine/Moment/WindowID.h"

#include "QuorvanFoundations/Json.h"

namespace quorvan::engine {

std::string WindowID::description() const { return "win:" + bundle + ":" + std::to_string(number); }

}  // namespace quorvan::engine
