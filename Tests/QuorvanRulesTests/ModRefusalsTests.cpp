// The proxies' refusals, per host: each host logs within its own budget in a window (a
// run that asks one host over and over silences neither another host nor the same host
// a window later, when what was held back is counted), every refusal is counted for the
// board, and the hosts kept are bounded.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "QuorvanRules/Runtime/ModRefusals.h"

namespace quorvan::rules {
namespace {

using namespace std::chrono_literals;

TEST(ModRefusals, LogsWithinABudgetPerHostAndCountsEveryRefusal) {
  ModRefusalsLimits limits;
  limits.linesPerHost = 3;
  limits.window = 60s;
  limits.hosts = 4;
  ModRefusals book(limits);
  const auto t0 = ModRefusals::Clock::time_point{} + 1000s;
  const struct {
    const char* host;
    bool refusal;
    std::chrono::seconds at;
    bool logged;
    std::size_t heldBack;
  } steps[] = {
      {"github.com", true, 0s, true, 0},  {"github.com", true, 1s, true, 0},
      {"github.com", true, 2s, true, 0},  {"github.com", true, 3s, false, 0},  // past its budget
      {"github.com", true, 4s, false, 0}, {"evil.example", true, 5s, true, 0},  // another host's own budget
      {"github.com", false, 6s, false, 0},                                       // no refusal: not counted
      {"github.com", true, 61s, true, 3},  // a window later: logged, with what was held back
      {"", true, 62s, true, 0},            // a request whose host could not be read
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(std::string(s.host) + " at " + std::to_string(s.at.count()));
    const auto v = book.note(s.host, s.refusal, t0 + s.at);
    EXPECT_EQ(v.log, s.logged);
    EXPECT_EQ(v.heldBack, s.heldBack);
  }
  EXPECT_EQ(book.shown(), "refused: github.com \xC3\x97" "6, requests it could not read \xC3\x97" "1, evil.example \xC3\x97" "1");
  EXPECT_EQ(book.shown(1), "refused: github.com \xC3\x97" "6, other hosts \xC3\x97" "2");
  // Past its bound, the host refused longest ago makes room (evil.example, then
  // github.com); its count is kept as other hosts'.
  for (const char* h : {"a.example", "b.example", "c.example"}) book.note(h, true, t0 + 100s);
  EXPECT_EQ(book.counts().size(), 4u);
  EXPECT_EQ(book.shown(8).find("github.com"), std::string::npos) << book.shown(8);
  EXPECT_NE(book.shown(8).find("other hosts \xC3\x97" "7"), std::string::npos) << book.shown(8);
  EXPECT_EQ(ModRefusals().shown(), "");
}

TEST(ModRefusals, ARunNamingANewHostAtEveryRequestCannotFillTheLog) {
  ModRefusalsLimits limits;
  limits.linesPerHost = 3;
  limits.window = 60s;
  limits.hosts = 100;
  limits.lines = 5;
  ModRefusals book(limits);
  const auto t0 = ModRefusals::Clock::time_point{} + 1000s;
  const struct {
    const char* host;
    std::chrono::seconds at;
    bool logged;
    std::size_t heldBackAll;
  } steps[] = {
      {"a1.example", 0s, true, 0},  {"a2.example", 0s, true, 0},  {"a3.example", 1s, true, 0},
      {"a4.example", 1s, true, 0},  {"a1.example", 2s, true, 0},  // five lines of hosts within their own budget
      {"a5.example", 2s, false, 0}, {"a6.example", 3s, false, 0},  // past the budget of all hosts
      {"a1.example", 3s, false, 0},                                 // a known host too
      {"a7.example", 61s, true, 3},  // a window later: logged, saying how many were held back
      {"a1.example", 62s, true, 0},
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(std::string(s.host) + " at " + std::to_string(s.at.count()));
    const auto v = book.note(s.host, true, t0 + s.at);
    EXPECT_EQ(v.log, s.logged);
    EXPECT_EQ(v.heldBackAll, s.heldBackAll);
  }
  // Every refusal is counted all the same.
  std::size_t counted = 0;
  for (const auto& [host, n] : book.counts()) counted += n;
  EXPECT_EQ(counted, std::size(steps));
}

}  // namespace
}  // namespace quorvan::rules
