// SlackTitle: parses the Slack desktop app's window title ("general (Channel) -
// Orchid - Slack", "Ann, Bo (DM) - Orchid - 3 new items - Slack") into a channel or a
// direct message with its workspace. SlackPeople turns a direct-message title into
// sightings. Pure, safe from any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "QuorvanEngine/Moment/MomentSighting.h"

namespace quorvan::engine {

namespace SlackTitle {

enum class Kind { channel, dm };

struct Parsed {
  Kind kind = Kind::channel;
  std::vector<std::string> names;  // the channel's name, or the people of a DM
  std::string workspace;           // never empty
  friend bool operator==(const Parsed&, const Parsed&) = default;
};

std::optional<Parsed> parse(std::string_view title);

}  // namespace SlackTitle

namespace SlackPeople {
// The people a direct-message title names (never Slack's own bots), slot "from".
std::vector<MomentSighting> sightings(std::string_view title);
}  // namespace SlackPeople

}  // namespace quorvan::engine
