#include <gtest/gtest.h>

#include "QuorvanEngine/Distil/MinedTitleChecks.h"

namespace quorvan::engine {
namespace {

using C = MinedTitleChore;

TEST(MinedTitleChecks, EchoesOfTheAppTheWindowAndFillers) {
  EXPECT_FALSE(C::isEcho("Slack", ""));
  EXPECT_TRUE(C::isEcho("SLACK", "Slack"));
  EXPECT_TRUE(C::isEcho("Slack chat window", "Slack"));
  EXPECT_FALSE(C::isEcho("Slack release thread", "Slack"));
  EXPECT_FALSE(C::isLoneFiller("!!"));
  EXPECT_TRUE(C::isLoneFiller("Code Review"));
  EXPECT_TRUE(C::hasAppWord("visual thing", "Visual Studio Code"));
  EXPECT_FALSE(C::hasAppWord("thing", "++"));

  EXPECT_FALSE(C::isWindowEcho("Safari", "Safari", "Safari"));
  EXPECT_FALSE(C::isWindowEcho("inbox 3", "Inbox (3) - Mail", "Mail"));
  EXPECT_TRUE(C::isWindowEcho("Inbox (3) Mail", "Inbox (3) - Mail", "Mail"));
  EXPECT_TRUE(C::isWindowEcho("Pricing Deck Alice", "Pricing Deck - Alice | Google Slides", "Chrome"));
  EXPECT_FALSE(C::isWindowEcho("Pricing Deck", "Pricing Deck - Google Slides", "Chrome"));

  EXPECT_EQ(C::strippingAppWords("Visual Studio - Fixing auth", "Visual Studio Code"), "- Fixing auth");
  EXPECT_EQ(C::strippingAppWords("Slack thread", "++"), "Slack thread");
  EXPECT_EQ(C::strippingAppWords("Slack", "Slack"), "");
}

TEST(MinedTitleChecks, SanityTestsInOrder) {
  struct Case {
    const char* title;
    bool sane;
  };
  for (const Case& c : {Case{"Drafting the Q3 launch email", true}, Case{"ab", false}, Case{"Team Sync", false},
                        Case{"Slack window", false}, Case{"code review", false}, Case{"Launch plan doc", false},
                        Case{"Reading SCREEN TEXT notes", false}, Case{"Work Diary entry", false}}) {
    EXPECT_EQ(C::sane(c.title, "Slack", "Launch plan doc", "evidence"), c.sane) << c.title;
  }
}

TEST(MinedTitleChecks, GarbledTokens) {
  EXPECT_TRUE(C::isMixedScript("C\xD0\xBE" "de"));  // Latin with a Cyrillic o
  EXPECT_FALSE(C::isMixedScript("2024-\xCE\xB1"));
  DelegateList delegates;
  delegates.byName = {"claude", "cursor"};
  const auto names = C::nearMissNames("Slack Huddle", delegates);
  EXPECT_EQ(names, (std::set<std::string>{"claude", "cursor", "huddle", "slack"}));
  EXPECT_FALSE(C::isGarbleToken("CLAUDE", names));
  EXPECT_TRUE(C::isGarbleToken("Claudé", names));
  EXPECT_TRUE(C::isGarbleToken("Slak", names));
  EXPECT_FALSE(C::isGarbleToken("Zoom", C::nearMissNames("Zoom", {})));  // four letters is never a name
  EXPECT_EQ(C::firstGarbleToken("Notes on Cursr setup", "Notes", delegates), "Cursr");
  EXPECT_EQ(C::firstGarbleToken("Notes on setup", "Notes", delegates), std::nullopt);
}

TEST(MinedTitleChecks, ChromeEchoes) {
  const std::set<std::string> furniture{"new message", "inbox", "drafts"};
  EXPECT_FALSE(C::isFurnitureEcho("Inbox", {}));
  EXPECT_TRUE(C::isFurnitureEcho("Inbox view", furniture));
  EXPECT_TRUE(C::isFurnitureEcho("Draftz", furniture));  // near by edit distance
  EXPECT_FALSE(C::isFurnitureEcho("Inbox zero plan", furniture));
  EXPECT_FALSE(C::isFurnitureEcho("window view", furniture));
}

}  // namespace
}  // namespace quorvan::engine
