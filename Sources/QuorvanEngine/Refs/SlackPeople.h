// SlackPeople: the people a Slack window title names. Stand-in until the people
// readers land: it reads nobody yet.
#pragma once

#include <string_view>
#include <vector>

#include "QuorvanEngine/Moment/MomentSighting.h"

namespace quorvan::engine::SlackPeople {

inline std::vector<MomentSighting> sightings(std::string_view /*fromTitle*/) { return {}; }

}  // namespace quorvan::engine::SlackPeople
