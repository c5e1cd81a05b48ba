#include "QuorvanWire/DoorUnavailable.h"

namespace quorvan::wire::DoorUnavailable {

std::string message(std::string_view lead, std::string_view why) { return std::string(lead) + std::string(why); }

std::optional<std::string> why(std::string_view message) {
  for (const auto lead : {reads, notes, control}) {
    if (message.size() > lead.size() && message.substr(0, lead.size()) == lead)
      return std::string(message.substr(lead.size()));
  }
  return std::nullopt;
}

}  // namespace quorvan::wire::DoorUnavailable
