#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "QuorvanDaemon/Gateway/Admission/ClientAuth.h"
#include "QuorvanDaemon/Gateway/Admission/RefusedPeers.h"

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

// Each refused peer is told its own fault, the first that admission meets, and what would
// mend it; only an unlisted program hears of the manifest.
TEST(ClientAuth, ARefusalNamesItsOwnCauseAndRemedy) {
  ClientAuth auth{"TEAM1", 1000};
  auto with = [](auto change) {
    auto f = good("quorvan-mcp");
    change(f);
    return f;
  };
  struct Case {
    const char* name;
    PeerFacts facts;
    const char* cause;
    const char* told;
  };
  const std::vector<Case> cases{
      {"loader variables", with([](PeerFacts& f) { f.foreignCode = f.loaderVariables = true; f.validlySigned = false; }),
       "started with the loader's variables set", "LD_PRELOAD, LD_AUDIT or LD_LIBRARY_PATH set"},
      {"foreign code mapped", with([](PeerFacts& f) { f.foreignCode = true; f.validlySigned = false; }),
       "running code no installed file vouches for", "a library loaded from elsewhere"},
      {"traced", with([](PeerFacts& f) { f.traced = true; f.validlySigned = false; }), "traced", "a tracer"},
      {"another user", with([](PeerFacts& f) { f.uid = 1001; }), "run by another user", "as another user"},
      {"unreadable", PeerFacts::unreadable(), "its process could not be read", "start it again"},
      {"unlisted", with([](PeerFacts& f) { f.validlySigned = false; f.identifier.reset(); }),
       "not in the signed install manifest", "signed install manifest (reinstall it"},
      {"not one of ours", good("quorvan-x"), "not one of Quorvan's programs", "lists it as quorvan-x"},
      {"another team", good("quorvan-mcp", "TEAM2"), "signed by another team", "another team"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_FALSE(auth.admits(c.facts));
    const auto r = auth.refusal(c.facts);
    EXPECT_EQ(r.cause, c.cause);
    EXPECT_NE(r.told.find(c.told), std::string::npos) << r.told;
    if (std::string(c.name) != "unlisted" && std::string(c.name) != "not one of ours") {
      EXPECT_EQ(r.told.find("manifest"), std::string::npos) << r.told;
    }
  }
}

// Refusals are counted by cause for health; the log has the first of each cause and its
// 10th, 100th, ..., never one line a connection.
TEST(RefusedPeers, CountsEachCauseAndLogsOnlyTheFirstAndEachPowerOfTen) {
  RefusedPeers::reset();
  std::vector<std::string> lines;
  const auto log = [&](const std::string& l) { lines.push_back(l); };
  EXPECT_EQ(RefusedPeers::sentence(), "");
  for (int i = 0; i < 120; ++i) RefusedPeers::note("traced", "/usr/bin/quorvan-mcp", "a tracer is attached", log);
  RefusedPeers::note("not in the signed install manifest", "", "not listed", log);
  EXPECT_EQ(RefusedPeers::count("traced"), 120);
  EXPECT_EQ(RefusedPeers::sentence(),
            "refused 121 connection(s) since start: 120 traced, 1 not in the signed install manifest");
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0], "quorvan: refused /usr/bin/quorvan-mcp \u2014 a tracer is attached (1 refused as traced since start)");
  EXPECT_NE(lines[1].find("(10 refused as traced"), std::string::npos) << lines[1];
  EXPECT_NE(lines[2].find("(100 refused as traced"), std::string::npos) << lines[2];
  EXPECT_EQ(lines[3].rfind("quorvan: refused a program \u2014 not listed", 0), 0u) << lines[3];
  RefusedPeers::reset();
}

// A program that went as it connected (it ended, or became another program) is refused
// and logged, and left out of health; a lasting cause beside it is still counted there.
TEST(RefusedPeers, AProgramThatWentAsItConnectedIsLoggedButNotKeptInHealth) {
  RefusedPeers::reset();
  std::vector<std::string> lines;
  const auto log = [&](const std::string& l) { lines.push_back(l); };
  const auto gone = ClientAuth::refusal(PeerFacts{}, std::nullopt, 1000);
  ASSERT_TRUE(gone.passing) << gone.cause;
  PeerFacts traced;
  traced.uid = 1000;
  traced.traced = true;
  EXPECT_FALSE(ClientAuth::refusal(traced, std::nullopt, 1000).passing);
  RefusedPeers::note(gone.cause, "/opt/q/bin/quorvan-menu", gone.told, log, gone.passing);
  EXPECT_EQ(RefusedPeers::sentence(), "") << "a program gone as it connected is no lasting refusal";
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("quorvan-menu"), std::string::npos) << lines[0];
  RefusedPeers::note("traced", "/usr/bin/quorvan-mcp", "a tracer is attached", log);
  EXPECT_EQ(RefusedPeers::sentence(), "refused 1 connection(s) since start: 1 traced");
  RefusedPeers::reset();
}

}  // namespace
}  // namespace quorvan::daemon
