#include "QuorvanEngine/Refs/Address.h"

namespace quorvan::engine::Address {

std::optional<std::string> canonical(std::string_view) { return std::nullopt; }

}  // namespace quorvan::engine::Address
