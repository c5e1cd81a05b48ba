// The people reader and the channel reader over fake accessibility trees: tiles in a
// call window, a participants panel in any window, first sighting kept; Slack's channel
// from its title, Discord's from its web area or else the screen text; and what each
// gives without the accessibility grant.
#include <gtest/gtest.h>

#include "Platforms/Linux/MeetingPlatformsLinux/LinuxCallReaders.h"
#include "Platforms/Linux/MeetingPlatformsLinux/ZoomPlatform.h"

namespace quorvan::platform {
namespace {

using engine::NameSightingSource;
using engine::SightedName;

engine::MeetingPlatformSet platforms() { return {AllMeetingPlatforms::all()}; }

AXNode node(std::string role, std::optional<std::string> title, std::vector<AXNode> children = {}) {
  return {std::move(role), std::move(title), std::nullopt, std::move(children)};
}
AXNode text(std::string value) { return {"AXStaticText", std::nullopt, std::nullopt, {}, std::move(value)}; }
AXNode tile(std::string description) { return node("AXTabGroup", std::move(description)); }
AXNode window(std::string title, std::vector<AXNode> children) { return node("AXWindow", std::move(title), std::move(children)); }
// A participants panel: its heading beside the member rows.
AXNode panel(std::vector<std::string> members) {
  std::vector<AXNode> rows{node("AXHeading", "Participants")};
  for (auto& m : members) rows.push_back(text(std::move(m)));
  return node("AXGroup", std::nullopt, std::move(rows));
}

TEST(LinuxPeopleReader, ReadsTilesInCallWindowsAndPanelsEverywhere) {
  const auto set = platforms();
  struct Case {
    const char* name;
    std::vector<AXNode> windows;
    std::vector<SightedName> expected;
  } cases[] = {
      {"tiles, then the panel; a name on both is a tile sighting",
       {window("Zoom Meeting", {tile("Ana Lima, computer audio unmuted, active speaker"),
                                tile("Bo Chen, computer audio muted"), panel({"Bo Chen", "Cy Park"})})},
       {{"Ana Lima", NameSightingSource::tile}, {"Bo Chen", NameSightingSource::tile}, {"Cy Park", NameSightingSource::panel}}},
      {"a profile button names its tile once",
       {window("Zoom Meeting", {node("AXButton", "View Dee Roy's profile")})},
       {{"Dee Roy", NameSightingSource::tile}}},
      {"no call title: no tiles, the panel still read",
       {window("Zoom Workplace", {tile("Ana Lima, computer audio unmuted"), panel({"Eve Moss"})})},
       {{"Eve Moss", NameSightingSource::panel}}},
      {"a panel heading met twice gives its names once",
       {window("Zoom Meeting", {node("AXGroup", std::nullopt,
                                     {node("AXHeading", "Participants"), node("AXHeading", "Participants list"),
                                      text("Fay Ng")})})},
       {{"Fay Ng", NameSightingSource::panel}}},
      {"a tile that speaks of no audio state is no tile", {window("Zoom Meeting", {tile("Gil Ray, speaking")})}, {}},
      {"no windows", {}, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(LinuxPeopleReader::read(c.windows, set), c.expected) << c.name;
}

TEST(LinuxPeopleReader, AsksTheFocusedProcessAndOnlyWithTheGrant) {
  const std::vector<AXNode> tree{window("Zoom Meeting", {tile("Ana Lima, computer audio muted")})};
  std::int32_t asked = 0;
  bool granted = true;
  LinuxPeopleReader reader(
      [&](std::int32_t pid) -> std::optional<std::vector<AXNode>> {
        asked = pid;
        if (pid == 9) return std::nullopt;  // its windows do not read
        return tree;
      },
      [&] { return granted; }, [] { return platforms(); });
  engine::FocusReading focus;
  focus.pid = 42;
  EXPECT_EQ(reader.people(focus), std::vector<std::string>{"Ana Lima"});
  EXPECT_EQ(asked, 42);
  focus.pid = 9;
  EXPECT_TRUE(reader.people(focus).empty());
  granted = false;
  asked = 0;
  focus.pid = 42;
  EXPECT_TRUE(reader.peopleSighted(focus).empty());
  EXPECT_EQ(asked, 0);  // the bus is not asked
}

TEST(LinuxChannelReader, SlackFromTitleDiscordFromWebAreaOrScreen) {
  const std::string general = "channel:discord:my-server/general";
  const auto webArea = [](std::string title) { return node("AXWebArea", std::move(title)); };
  struct Case {
    const char* name;
    std::string bundle, title;
    std::optional<std::vector<AXNode>> windows;
    bool granted;
    std::optional<std::string> screen;
    std::optional<std::string> expected;
    bool screenRead;
  } cases[] = {
      {"slack, from its title", "slack", "general (Channel) - Orchid - Slack", std::nullopt, true, "#other | X",
       "channel:slack:orchid/general", false},
      {"slack without the grant", "com.slack.Slack", "general (Channel) - Orchid - Slack", std::nullopt, false,
       std::nullopt, "channel:slack:orchid/general", false},
      {"discord, first titled web area wins",
       "discord", "Discord",
       std::vector<AXNode>{window("Discord", {webArea("")}), window("Discord", {webArea("#general | My Server")}),
                           window("Discord", {webArea("#later | Elsewhere")})},
       true, "#other | X", general, false},
      {"discord, a web area naming no channel: the screen text",
       "discord", "Discord",
       std::vector<AXNode>{window("Discord", {webArea("Friends")}), window("Discord", {webArea("#general | My Server")})},
       true, "#dev | Club", "channel:discord:club/dev", true},
      {"discord, no web area: the screen text", "discord", "Discord", std::vector<AXNode>{window("Discord", {})}, true,
       "#general | My Server", general, true},
      {"discord, windows unreadable: the screen text", "discord", "Discord", std::nullopt, true, "#general | My Server",
       general, true},
      {"discord without the grant: nothing, not even the screen", "discord", "Discord",
       std::vector<AXNode>{window("Discord", {webArea("#general | My Server")})}, false, "#general | My Server",
       std::nullopt, false},
      {"another app: nothing read", "firefox", "#general | My Server", std::nullopt, true, "#general | My Server",
       std::nullopt, false},
  };
  for (const auto& c : cases) {
    bool screenRead = false;
    LinuxChannelReader reader([&](std::int32_t) { return c.windows; }, [&] { return c.granted; });
    engine::FocusReading focus;
    focus.pid = 7;
    focus.bundleID = c.bundle;
    focus.title = c.title;
    EXPECT_EQ(reader.channel(focus, [&] { screenRead = true; return c.screen; }), c.expected) << c.name;
    EXPECT_EQ(screenRead, c.screenRead) << c.name;
  }
}

}  // namespace
}  // namespace quorvan::platform
