// MeetingLinker: the projects, tickets, artifacts and people a set of moments mention.
// CallSessionMinter: one stable session id per call, from its first in-call poll to
// the first poll outside a call. The minter has no lock: the meeting poll owns it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "QuorvanEngine/Moment/MomentStore.h"

namespace quorvan::engine {

struct MeetingLinks {
  std::vector<std::string> projects;
  std::vector<std::string> tickets;
  std::vector<std::string> artifacts;
  std::vector<std::string> people;
  friend bool operator==(const MeetingLinks&, const MeetingLinks&) = default;
};

namespace MeetingLinker {
MeetingLinks links(const std::vector<std::int64_t>& momentIDs, const MomentStore& store);
}  // namespace MeetingLinker

class CallSessionMinter {
 public:
  // Outside a call: forgets the id and answers none. In a call: the id minted at its
  // first poll (its identity, else "s" and the whole seconds of `at`).
  std::optional<std::string> id(bool inCall, const std::optional<std::string>& identity, Instant at);

 private:
  std::optional<std::string> active_;
};

}  // namespace quorvan::engine
