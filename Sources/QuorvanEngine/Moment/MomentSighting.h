// MomentSighting: one person sighted in a moment (a chat sender, a mail header...).
// Moments carry a list of them; the stores keep them in the order given.
// JSON {"name", "strongID" (left out when absent), "slot"}. A plain value.
#pragma once

#include <optional>
#include <string>

#include "QuorvanFoundations/JsonFwd.h"

namespace quorvan::engine {

struct MomentSighting {
  std::string name;                     // the name as seen
  std::optional<std::string> strongID;  // an address or account id proving the person
  std::string slot;                     // where in the window, e.g. "from"
  template <class S, class F>
  static void fields(S& s, F&& f) { f("name", s.name); f("strongID", s.strongID); f("slot", s.slot); }
  friend bool operator==(const MomentSighting&, const MomentSighting&) = default;
};

}  // namespace quorvan::engine
