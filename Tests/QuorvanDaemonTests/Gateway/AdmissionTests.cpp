#include <gtest/gtest.h>

#include "QuorvanDaemon/Gateway/Admission/ClientAuth.h"

namespace quorvan::daemon {
namespace {

PeerFacts good(std::string id, std::optional<std::string> team = "TEAM1") {
  return PeerFacts{true, std::move(id), std::move(team), 1000u, false};
}

TEST(ClientAuth, IdentifierRule) {
  for (const char* yes : {"dev.quorvan.quorvan", "dev.quorvan.quorvan.mcp", "dev.quorvan.quorvan.x.y", "quorvan",
                          "quorvan-mcp", "quorvan-settings", "quorvan-ctl", "quorvan-menu", "quorvan-lab"}) {
    EXPECT_TRUE(ClientAuth::isOwnIdentifier(yes)) << yes;
  }
  for (const char* no : {"dev.quorvan.quorvanx", "Quorvan-MCP", "quorvan-editor", "", "quorvan "}) {
    EXPECT_FALSE(ClientAuth::isOwnIdentifier(no)) << no;
  }
}

TEST(ClientAuth, AdmissionRuleRefusesEachFailingFact) {
  ClientAuth auth{"TEAM1", 1000};
  EXPECT_TRUE(auth.admits(good("quorvan-mcp")));
  auto otherUid = good("quorvan-mcp");
  otherUid.uid = 1001;
  auto noUid = good("quorvan-mcp");
  noUid.uid.reset();
  auto traced = good("quorvan-mcp");
  traced.traced = true;
  auto unsigned_ = good("quorvan-mcp");
  unsigned_.validlySigned = false;
  for (const auto& f : {otherUid, noUid, traced, unsigned_, good("quorvan-x"), good("quorvan-mcp", std::nullopt),
                        good("quorvan-mcp", "TEAM2"), PeerFacts::unreadable()}) {
    EXPECT_FALSE(auth.admits(f)) << ClientAuth::refusalLine(f);
  }
  // No team demanded: any team, or none, passes once the other facts hold.
  ClientAuth open{std::nullopt, 1000};
  EXPECT_TRUE(open.admits(good("quorvan-mcp", std::nullopt)));
  EXPECT_TRUE(open.admits(good("quorvan-mcp", "ANY")));
  EXPECT_FALSE(open.admits(traced));
}

TEST(ClientAuth, RefusalLineNamesTheFacts) {
  EXPECT_EQ(ClientAuth::refusalLine(PeerFacts::unreadable()), "REFUSED peer id=unreadable team=unset signer=false");
  EXPECT_EQ(ClientAuth::refusalLine(good("quorvan-x")), "REFUSED peer id=quorvan-x team=TEAM1 signer=true");
}

TEST(ClientAuth, DeploymentConfirmsOwnTeamOrStops) {
  auto serve = ClientAuth::forDeployment(std::string(" \tTEAM1 "), std::string("TEAM1"), "RELEASE", 7);
  ASSERT_TRUE(std::holds_alternative<ClientAuthDeployment::Serve>(serve.value));
  EXPECT_EQ(std::get<ClientAuthDeployment::Serve>(serve.value).auth, (ClientAuth{"TEAM1", 7}));

  auto blanks = ClientAuth::forDeployment(std::string("   "), std::nullopt, "RELEASE", 7);
  EXPECT_EQ(std::get<ClientAuthDeployment::Serve>(blanks.value).auth, (ClientAuth{std::nullopt, 7}));

  auto foreign = ClientAuth::forDeployment(std::string("OTHER"), std::string("TEAM1"), "RELEASE", 7);
  ASSERT_TRUE(std::holds_alternative<ClientAuthDeployment::Stop>(foreign.value));
  const auto& stop = std::get<ClientAuthDeployment::Stop>(foreign.value);
  EXPECT_EQ(stop.reason, "foreignTeam");
  EXPECT_EQ(stop.banner,
            "quorvan: boot \u2192 REFUSED \u00b7 RELEASE \u00b7 QUORVAN_TEAM_ID names team OTHER, but this daemon's "
            "running image is signed by team TEAM1, so it will not start (m:1745).");
  auto unsignedDaemon = ClientAuth::forDeployment(std::string("OTHER"), std::nullopt, "RELEASE", 7);
  EXPECT_NE(std::get<ClientAuthDeployment::Stop>(unsignedDaemon.value).banner.find("signed by no team"),
            std::string::npos);
}

}  // namespace
}  // namespace quorvan::daemon
