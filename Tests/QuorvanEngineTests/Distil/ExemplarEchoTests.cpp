#include <gtest/gtest.h>

#include "QuorvanEngine/Distil/ExemplarEcho.h"

namespace quorvan::engine {
namespace {

TEST(ExemplarEcho, DistinctivePairsOfEveryExample) {
  const std::vector<std::string> pairs{"menubar icon", "claude model", "websocket reconnect", "status note",
                                       "quarterly budget", "slack conversation", "onboarding flow", "team sync",
                                       "enterprise tier", "tobiah catch", "mic channel", "zoom meeting"};
  std::vector<std::string> got;
  for (auto e : ExemplarEcho::momentExemplars) got.push_back(ExemplarEcho::distinctiveBigram(e));
  for (auto e : ExemplarEcho::meetingExemplars) got.push_back(ExemplarEcho::distinctiveBigram(e));
  EXPECT_EQ(got, pairs);
  EXPECT_EQ(ExemplarEcho::canonical("Team-Sync: Discussion!"), "team sync discussion");
}

TEST(ExemplarEcho, EchoesAreRejectedUnlessTheEvidenceNamesThePair) {
  struct Case {
    const char* title;
    const char* evidence;
    bool rejected;
  };
  for (const Case& c : {Case{"Slack", "", false}, Case{"Team Sync", "", true},
                        Case{"Team Sync Discussion notes", "weekly team sync with design", false},
                        Case{"The onboarding flow rescoping", "", false}, Case{"syncing", "", false},
                        Case{"slack conversation", "Slack conversation about the release", false},
                        Case{"Team Sync", "teamsync", true}, Case{"Budget review", "nothing", false}}) {
    EXPECT_EQ(ExemplarEcho::isRejectedEcho(c.title, c.evidence), c.rejected) << c.title;
  }
  EXPECT_EQ(ExemplarEcho::matchedExemplar("sync discussion"), "Team Sync Discussion");
}

}  // namespace
}  // namespace quorvan::engine
