// The supervisor's restart notice: what the daemon's environment may carry, and the
// sentences the menu and the health say of it.
#include <gtest/gtest.h>

#include "QuorvanWire/RestartNotice.h"

using quorvan::wire::RestartNotice;

TEST(RestartNotice, TheEnvironmentValueRoundTripsAndAnythingElseIsNoNotice) {
  struct Case {
    const char* value;
    std::optional<RestartNotice> want;
  };
  const Case cases[] = {
      {"5 1", RestartNotice{5, 1}},
      {"12 300", RestartNotice{12, 300}},
      {"1000000 300", RestartNotice{1000000, 300}},
      {"", std::nullopt},
      {"5", std::nullopt},
      {"5 ", std::nullopt},
      {" 5 1", std::nullopt},
      {"5 1 ", std::nullopt},
      {"5  1", std::nullopt},
      {"-5 1", std::nullopt},
      {"+5 1", std::nullopt},
      {"5 -1", std::nullopt},
      {"0 1", std::nullopt},
      {"5 0", std::nullopt},
      {"5 301", std::nullopt},
      {"1000001 1", std::nullopt},
      {"99999999999999999999 1", std::nullopt},
      {"5 1.5", std::nullopt},
      {"five 1", std::nullopt},
      {"5\n1", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(RestartNotice::parse(c.value), c.want) << '"' << c.value << '"';
  const RestartNotice notice{7, 64};
  EXPECT_EQ(RestartNotice::parse(notice.environmentValue()), notice);
}

TEST(RestartNotice, TheSentencesSayTheCountAndTheWaitAndNeverReadAsAPause) {
  EXPECT_EQ((RestartNotice{7, 4}).waitingSentence(4), "Quorvan stopped unexpectedly 7 times \u2014 restarting in 4 s.");
  EXPECT_EQ((RestartNotice{9, 300}).waitingSentence(150),
            "Quorvan stopped unexpectedly 9 times \u2014 restarting in 3 min.");
  EXPECT_EQ((RestartNotice{1, 1}).waitingSentence(0), "Quorvan stopped unexpectedly once \u2014 restarting now.");
  EXPECT_EQ((RestartNotice{7, 64}).healthReason(),
            "Quorvan came back after failing 7 times in a row (the last restart waited 2 min) \u2014 if it keeps "
            "failing, its log says why");
  // The menu takes a health line that holds these words for the user's own pause.
  for (const auto& reason : {(RestartNotice{7, 64}).healthReason(), (RestartNotice{1, 1}).healthReason()}) {
    EXPECT_EQ(reason.find("stopped"), std::string::npos) << reason;
    EXPECT_EQ(reason.find("paused"), std::string::npos) << reason;
  }
  // A menu row holds 64 characters: a wait sentence of a year of failures fits in one
  // (the dash is three bytes and one character).
  EXPECT_LE((RestartNotice{99999, 300}).waitingSentence(299).size() - 2, 64u);
}
