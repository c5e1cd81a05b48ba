#include <gtest/gtest.h>

#include "QuorvanEngine/Refs/SessionCorrelation.h"

using namespace quorvan::engine;
namespace {
using Correlated = SessionCorrelation::Candidate;

Correlated cand(std::string id, std::string text, std::optional<std::string> title, double mtime) {
  return {std::move(id), std::move(text), std::move(title), Instant{mtime}};
}
}  // namespace

// Screens of a desktop agent app, as OCR reads them over a day, against the app's
// recent sessions: each screen must bind to the session whose transcript it shows.
TEST(SessionCorrelation, BindsScreensToTheirSessions) {
  std::vector<Correlated> sessions{
      cand("s-deploy", "User: why does the deploy script fail on the staging cluster after the upgrade", "Deploy failure", 100),
      cand("s-tests", "User: please make the flaky login test deterministic with an injected clock", "Flaky login test", 200),
      cand("s-docs", "Assistant: here is a summary of the README changes for the release notes", std::nullopt, 300),
  };
  struct Screen {
    const char* text;
    std::optional<std::string> session;
  };
  const Screen screens[] = {
      {"Claude  Deploy failure\nwhy does the DEPLOY script fail, on the staging cluster: after the upgrade?", "s-deploy"},
      {"Flaky login test — make the flaky login test deterministic with an injected clock", "s-tests"},
      {"here is a summary of the README changes for", "s-docs"},
      {"Deploy failure", std::nullopt},  // a title alone is never enough
      {"", std::nullopt},
  };
  for (const auto& s : screens) EXPECT_EQ(SessionCorrelation::resolve(s.text, sessions), s.session) << s.text;

  EXPECT_EQ(SessionCorrelation::resolve("unrelated", {sessions[0]}), "s-deploy");
  EXPECT_EQ(SessionCorrelation::resolve("one two three four five six", {}), std::nullopt);
}

TEST(SessionCorrelation, TieBreaks) {
  const std::string shared = "alpha beta gamma delta epsilon zeta eta theta iota kappa";  // 5 shingles
  auto screenWith = [&](const std::string& extra) { return shared + " " + extra; };
  std::vector<Correlated> c{cand("b", shared, "Bee", 10), cand("a", shared, "Ay", 10)};
  EXPECT_EQ(SessionCorrelation::resolve(screenWith("bee"), c), "b");  // title hit
  EXPECT_EQ(SessionCorrelation::resolve(screenWith("none"), c), "a");  // equal: smaller id
  c[0].mtime = Instant{20};
  EXPECT_EQ(SessionCorrelation::resolve(screenWith("none"), c), "b");  // later transcript
  std::vector<Correlated> weak{cand("x", "alpha beta gamma delta epsilon zeta eta", "T", 1), cand("y", "q", std::nullopt, 1)};
  EXPECT_EQ(SessionCorrelation::resolve("alpha beta gamma delta epsilon zeta eta T", weak), std::nullopt);
}

TEST(SessionTitleOCR, TopRowAndVote) {
  std::vector<TextLine> lines{
      {"12:04", 0.02, 0.05, 0.05, 0.02},        {"  Refactor the parser  ", 0.3, 0.052, 0.3, 0.02},
      {"Fix", 0.8, 0.05, 0.05, 0.02},           {"A much longer lower line of text", 0.3, 0.5, 0.5, 0.02},
      {"%%% 1234 !!", 0.5, 0.06, 0.2, 0.02},
  };
  EXPECT_EQ(SessionTitleOCR::topRowTitle(lines), "Refactor the parser");
  EXPECT_EQ(SessionTitleOCR::topRowTitle({{"1234567", 0, 0.1, 1, 0.02}, {"Lower title", 0, 0.5, 1, 0.02}}), std::nullopt);
  // Same height: a centre one and a half heights lower is outside the row.
  EXPECT_EQ(SessionTitleOCR::topRowTitle({{"ab", 0, 0.10, 1, 0.02}, {"Second row", 0, 0.13, 1, 0.02}}), std::nullopt);
  EXPECT_EQ(SessionTitleOCR::topRowTitle({{"ab", 0, 0.10, 1, 0.02}, {"Same row", 0, 0.12, 1, 0.02}}), "Same row");
  EXPECT_EQ(SessionTitleOCR::topRowTitle({}), std::nullopt);

  EXPECT_EQ(SessionTitleOCR::vote({"A", std::nullopt, "B", "B", "A"}), "A");
  EXPECT_EQ(SessionTitleOCR::vote({std::nullopt, std::nullopt}), std::nullopt);
  EXPECT_EQ(SessionTitleOCR::vote({"", "x", ""}), "");
}
