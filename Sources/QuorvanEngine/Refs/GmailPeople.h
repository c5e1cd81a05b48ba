// GmailPeople: the people read from a Gmail page's name-and-address lines. Stand-in
// until the people readers land: it reads nobody yet.
#pragma once

#include <string_view>
#include <vector>

#include "QuorvanEngine/Moment/MomentSighting.h"

namespace quorvan::engine::GmailPeople {

inline std::vector<MomentSighting> sightings(std::string_view /*fromText*/) { return {}; }

}  // namespace quorvan::engine::GmailPeople
