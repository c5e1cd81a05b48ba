#include <gtest/gtest.h>

#include "QuorvanEngine/Refs/CallTile.h"
#include "QuorvanEngine/Refs/GmailPeople.h"
#include "QuorvanEngine/Refs/SlackTitle.h"

using namespace quorvan::engine;

TEST(GmailPeople, SendersFromAMailPage) {
  // Recognised text of an inbox and an open thread, as OCR gives it.
  const char* page =
      "Inbox (3)\n"
      "From: Ann Lee <Ann.Lee@Fennel.example>\n"
      "To: me <me@home.example>\n"
      "\xE2\x80\xA2 Bo Chen <bo@fennel.example> 10:42\n"
      "Billing <no-reply-billing@fennel.example>\n"
      "Team <noreply@x.example>  Help <support@x.example>  Digest <news@x.example>\n"
      "Weekly <ann@mail.mailchimpapp.com>  Promo <x@sendgrid.net>  Corp <corp@corp.example>\n"
      "--- \xE2\x80\xA2 <someone@y.example>\n"
      "Someone <someone@y.example>\n"
      "Ann again <ann.lee@fennel.example>\n";
  auto s = GmailPeople::sightings(page);
  ASSERT_EQ(s.size(), 3u);
  EXPECT_EQ(s[0], (MomentSighting{"Ann Lee", "ann.lee@fennel.example", "from"}));
  EXPECT_EQ(s[1], (MomentSighting{"me", "me@home.example", "from"}));
  EXPECT_EQ(s[2], (MomentSighting{"Bo Chen", "bo@fennel.example", "from"}));
}

TEST(GmailPeople, LongNamesAreCutByTheMatch) {
  std::string longName(70, 'x');
  auto s = GmailPeople::sightings(longName + " <pat@z.example>");
  ASSERT_EQ(s.size(), 1u);
  EXPECT_EQ(s[0].name, std::string(60, 'x'));
  EXPECT_TRUE(GmailPeople::sightings("a<b <pat@z.example>").size() == 1);
  EXPECT_FALSE(GmailPeople::isPerson("nobody"));
  EXPECT_FALSE(GmailPeople::isPerson("a@"));
  EXPECT_TRUE(GmailPeople::isPerson("pat@z.example"));
}

TEST(SlackTitles, ParseAndPeople) {
  using K = SlackTitle::Kind;
  struct Case {
    const char* title;
    std::optional<SlackTitle::Parsed> parsed;
  };
  const Case cases[] = {
      {"Ann Lee, Bo Chen (DM) - Orchid - Slack", SlackTitle::Parsed{K::dm, {"Ann Lee", "Bo Chen"}, "Orchid"}},
      {"general (Channel) - Orchid - 3 new items - Slack", SlackTitle::Parsed{K::channel, {"general"}, "Orchid"}},
      {"general (Channel) - Orchid - 1 new item - Slack", SlackTitle::Parsed{K::channel, {"general"}, "Orchid"}},
      {"general (Channel) - Orchid - later - Slack", SlackTitle::Parsed{K::channel, {"general"}, "Orchid - later"}},
      {"! random (Channel) - Orchid - Slack", SlackTitle::Parsed{K::channel, {"random"}, "Orchid"}},
      {"general (Channel) - Orchid", std::nullopt},
      {"general (Channel) -  - Slack", std::nullopt},
      {" ,  (DM) - Orchid - Slack", std::nullopt},
      {"Threads - Orchid - Slack", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(SlackTitle::parse(c.title), c.parsed) << c.title;

  auto people = SlackPeople::sightings("Slackbot, Ann Lee (DM) - Orchid - Slack");
  ASSERT_EQ(people.size(), 1u);
  EXPECT_EQ(people[0], (MomentSighting{"Ann Lee", std::nullopt, "from"}));
  EXPECT_TRUE(SlackPeople::sightings("general (Channel) - Orchid - Slack").empty());
}

TEST(CallTiles, RosterLines) {
  struct Case {
    const char* line;
    std::optional<std::string> name;
  };
  const Case cases[] = {
      {"Ann Lee (Host)", "Ann Lee"}, {"  Ann Lee (Me)\n", "Ann Lee"}, {"Participants (12)", std::nullopt},
      {"Ann", "Ann"},                {"A", std::nullopt},            {"Online", std::nullopt},
      {"Members list", std::nullopt}, {"3 members", std::nullopt},   {"Server Tag: X", std::nullopt},
      {"Do Not Disturb", std::nullopt}, {"Zoë Ångström", "Zoë Ångström"},
  };
  for (const auto& c : cases) EXPECT_EQ(CallTile::memberName(c.line), c.name) << c.line;
  EXPECT_EQ(CallTile::memberName(std::string(41, 'a')), std::nullopt);
  EXPECT_EQ(CallTile::memberName(std::string(40, 'a')), std::string(40, 'a'));
  EXPECT_TRUE(CallTile::isCountedHeading("In call (3)"));
  EXPECT_FALSE(CallTile::isCountedHeading("Ann (x)"));
}
