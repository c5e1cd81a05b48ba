#include <gtest/gtest.h>

#include <limits>

#include "QuorvanUpdate/UpdateMenuLine.h"

namespace quorvan::update {
namespace {

using namespace UpdateMenuLine;
using Kind = Bar::Kind;

TEST(UpdateMenuLine, EventsMoveTheRowAsTheTableSays) {
  const std::optional<State> none;
  const State downloading = Downloading{"1.4", 10, 100};
  const State unpacking = Unpacking{"1.4"};
  const State afterCall = AfterCall{"1.4"};
  const State onQuit = OnQuit{"1.4"};
  struct Case {
    std::optional<State> from;
    AnyEvent event;
    std::optional<State> to;
  };
  const Case cases[] = {
      {none, Event::DownloadStarted{"2.0"}, Downloading{"2.0", 0, std::nullopt}},
      {onQuit, Event::DownloadStarted{"2.0"}, Downloading{"2.0", 0, std::nullopt}},
      {none, Event::ExpectedLength{5}, none},
      {downloading, Event::ExpectedLength{500}, Downloading{"1.4", 10, 500}},
      {unpacking, Event::ExpectedLength{500}, unpacking},
      {none, Event::Received{5}, none},
      {downloading, Event::Received{5}, Downloading{"1.4", 15, 100}},
      {Downloading{"1.4", std::numeric_limits<std::uint64_t>::max() - 1, 100}, Event::Received{9},
       Downloading{"1.4", std::numeric_limits<std::uint64_t>::max(), 100}},
      {downloading, Event::Unpacking{"1.4"}, unpacking},
      {none, Event::GateWaiting{"1.4"}, afterCall},
      {afterCall, Event::ChoseInstallOnQuit{"1.4"}, onQuit},
      {afterCall, Event::GateDoorSilent{}, none},
      {onQuit, Event::GateDoorSilent{}, onQuit},
      {onQuit, Event::HandedToUpdater{}, none},
      {downloading, Event::Found{}, downloading},
      {onQuit, Event::Found{}, none},
      {downloading, Event::SessionEnded{}, none},
      {afterCall, Event::SessionEnded{}, afterCall},
      {onQuit, Event::SessionEnded{}, onQuit},
      {afterCall, Event::Rebuilt{}, none},
      {onQuit, Event::Rebuilt{}, onQuit},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) EXPECT_EQ(next(cases[i].from, cases[i].event), cases[i].to) << i;
}

TEST(UpdateMenuLine, RendersTitlesBarsAndClicks) {
  struct Case {
    State state;
    std::optional<Line> line;
  };
  const Case cases[] = {
      {Downloading{"1.4", 40, 100}, Line{"Downloading 1.4, 40%", {Kind::fill, 0.4}, Click::none}},
      {Downloading{"1.4", 150, 100}, Line{"Downloading 1.4, 100%", {Kind::fill, 1.0}, Click::none}},
      // received x 100 overflows: the bar is full rather than wrapped around
      {Downloading{"1.4", std::numeric_limits<std::uint64_t>::max() / 50, std::numeric_limits<std::uint64_t>::max()},
       Line{"Downloading 1.4, 100%", {Kind::fill, 1.0}, Click::none}},
      {Downloading{"1.4", 40, 0}, Line{"Downloading 1.4\u2026", {Kind::indeterminate, 0}, Click::none}},
      {Downloading{"1.4", 40, std::nullopt}, Line{"Downloading 1.4\u2026", {Kind::indeterminate, 0}, Click::none}},
      {Unpacking{"1.4"}, Line{"Unpacking 1.4\u2026", {}, Click::none}},
      {AfterCall{"1.4"}, Line{"1.4 ready, installs after your call", {}, Click::installNow}},
      {OnQuit{"1.4"}, Line{"1.4 ready, installs when you quit", {}, Click::installNow}},
      {OnQuit{" \n "}, std::nullopt},
      {Downloading{"  ", 1, 2}, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(line(c.state), c.line) << (c.line ? c.line->title : "none");
  EXPECT_EQ(line(std::nullopt), std::nullopt);
}

TEST(UpdateMenuLine, MoodAndAnswers) {
  EXPECT_EQ(UpdateMoods::decide(true, true), UpdateMood::offer);
  EXPECT_EQ(UpdateMoods::decide(true, false), UpdateMood::silent);
  EXPECT_EQ(UpdateMoods::decide(false, false), UpdateMood::offer);
  EXPECT_EQ(UpdateMenuAnswer{UpdateMenuAnswer::UpToDate{"  1.2 "}}.sentence(), "You're up to date (v1.2)");
  EXPECT_EQ(UpdateMenuAnswer{UpdateMenuAnswer::UpToDate{" "}}.sentence(), "You're up to date");
  EXPECT_EQ(UpdateMenuAnswer{UpdateMenuAnswer::Failed{"no network"}}.sentence(),
            "Quorvan couldn't check for updates: no network");
  EXPECT_EQ(UpdateMenuAnswer{UpdateMenuAnswer::UpdateOffered{}}.sentence(), std::nullopt);
  EXPECT_EQ(UpdateMenuAnswer{UpdateMenuAnswer::NoFeed{}}.sentence(),
            "Quorvan couldn't check for updates. Please download the latest version from quorvan.dev");
}

}  // namespace
}  // namespace quorvan::update
