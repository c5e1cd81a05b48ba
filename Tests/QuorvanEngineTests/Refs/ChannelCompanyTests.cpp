#include <gtest/gtest.h>

#include "QuorvanEngine/Refs/Channel.h"
#include "QuorvanEngine/Refs/Company.h"

using namespace quorvan::engine;

TEST(Channels, FromSlackAddresses) {
  struct Case {
    const char* url;
    std::optional<ChannelRef> ref;
  };
  const Case cases[] = {
      {"https://app.slack.com/client/T01ABC/C02DEF", ChannelRef{"C02DEF", "T01ABC"}},
      {"https://app.slack.com/client/T01ABC/G02DEF/thread/x", ChannelRef{"G02DEF", "T01ABC"}},
      {"https://app.slack.com/client/T01ABC/D02DEF", std::nullopt},
      {"https://app.slack.com/client/T01ABC", std::nullopt},
      {"  https://orchid.slack.com/archives/C0123/p1700000  ", ChannelRef{"C0123", "orchid"}},
      {"https://orchid.slack.com/messages/C0123", std::nullopt},
      {"https://slack.com/archives/C0123", std::nullopt},
      {"ftp://orchid.slack.com/archives/C0123", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(Channel::fromURL(c.url), c.ref) << c.url;
  EXPECT_EQ(ChannelResolver::resolve({"C", std::nullopt}), std::nullopt);
  EXPECT_EQ(ChannelResolver::resolve({"C", "T"}), (ChannelEntity{"channel:slack:T:C", "company:slack:T"}));
}

TEST(Channels, FromChatWindowText) {
  const char* discord = "com.hnc.Discord";
  const char* slack = "com.tinyspeck.slackmacgap";
  struct Case {
    const char* text;
    const char* bundle;
    std::optional<std::string> ref;
  };
  std::string longWorkspace(41, 'w');
  const Case cases[] = {
      {"#general | My Server", discord, "channel:discord:my-server/general"},
      {"My Server: #general", discord, "channel:discord:my-server/general"},
      {"\n\n  #dev-ops | Café Club!\nmore text", discord, "channel:discord:café-club/dev-ops"},
      {"Direct Messages: alice", discord, std::nullopt},
      {"general | My Server", discord, std::nullopt},
      {"just text", discord, std::nullopt},
      {"general (Channel) - Orchid - Slack", slack, "channel:slack:orchid/general"},
      {"Ann (DM) - Orchid - Slack", slack, std::nullopt},
      {"#general | My Server", "com.other.app", std::nullopt},
      {"", discord, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(Channel::fromChatText(c.text, c.bundle), c.ref) << c.text;
  EXPECT_EQ(Channel::fromChatText("#general | " + longWorkspace, discord), std::nullopt);
  EXPECT_EQ(Channel::fromChatText("#general | " + std::string(40, 'w'), discord),
            "channel:discord:" + std::string(40, 'w') + "/general");
}

TEST(Companies, HostsAndMailDomains) {
  CompanyTables t;
  t.suffixes = {"co.uk", "uk", "com"};
  t.vendors = {{"atlassian.net", "atlassian"}, {"eu.atlassian.net", "atlassian-eu"}};
  t.freemail = {"gmail.com", "mail.example.co.uk"};
  t.vendorOwn = {"status.atlassian.net"};
  EXPECT_EQ(Company::registrable("shop.x.co.uk", t.suffixes), "x.co.uk");
  EXPECT_EQ(Company::registrable("co.uk", t.suffixes), std::nullopt);
  EXPECT_EQ(Company::registrable("a.b.c", {}), "b.c");
  EXPECT_EQ(Company::registrable("localhost", {}), "localhost");

  EXPECT_EQ(Company::from("Team.Atlassian.net", t), "company:atlassian:team");
  EXPECT_EQ(Company::from("x.team.eu.atlassian.net", t), "company:atlassian-eu:team");
  EXPECT_EQ(Company::from("atlassian.net", t), std::nullopt);
  EXPECT_EQ(Company::from("status.atlassian.net", t), std::nullopt);
  EXPECT_EQ(Company::from("app.fennel.com", t), "company:fennel.com");
  EXPECT_EQ(Company::from("gmail.com", t), std::nullopt);
  EXPECT_EQ(Company::from("", t), std::nullopt);
  EXPECT_EQ(Company::fromEmail("no-at-sign", t.vendors, t.freemail, t.vendorOwn, t.suffixes), std::nullopt);
  EXPECT_EQ(PersonCompany::from({"ann@fennel.com", "bo@eng.fennel.com", "ann@gmail.com", "junk"}, t.vendors,
                                t.freemail, t.vendorOwn, t.suffixes),
            (std::vector<std::string>{"company:fennel.com"}));
}
