#include <gtest/gtest.h>

#include "QuorvanDaemon/Gateway/Doors/GatewayDiagnostic.h"
#include "QuorvanDaemon/Gateway/GatewayEventHub.h"
#include "QuorvanDaemon/Gateway/StoreMovedBeacon.h"
#include "QuorvanRecall/Text/TextIndex.h"

namespace quorvan::daemon {
namespace {

TEST(ClientLineBudget, BurstThenSingularNoticeThenSilentCountUntilNextAdmission) {
  ClientLineBudget budget(20, 40, 1);
  for (int i = 0; i < 40; ++i) EXPECT_EQ(budget.admit("mcp", 0), (LineAdmission{true, std::nullopt}));
  EXPECT_EQ(budget.admit("mcp", 0), (LineAdmission{false, 1}));
  EXPECT_EQ(budget.admit("mcp", 0.01), (LineAdmission{false, std::nullopt}));  // 0.2 tokens: still dropped
  EXPECT_EQ(budget.admit("mcp", 0.02), (LineAdmission{false, std::nullopt}));
  // 0.06 s more give a whole token: the line passes and reports the two silent drops.
  EXPECT_EQ(budget.admit("mcp", 0.08), (LineAdmission{true, 2}));
  // Another category has its own bucket.
  EXPECT_EQ(budget.admit("menu", 0.08), (LineAdmission{true, std::nullopt}));
}

TEST(ClientLineBudget, RefillCapsAtBurstAndABackwardClockAddsNothing) {
  ClientLineBudget budget(20, 40, 1);
  for (int i = 0; i < 40; ++i) budget.admit("ctl", 10);
  for (int i = 0; i < 40; ++i) EXPECT_TRUE(budget.admit("ctl", 12).write) << i;
  EXPECT_FALSE(budget.admit("ctl", 12).write);  // 40 again after 2 s, not 41
  EXPECT_FALSE(budget.admit("ctl", 5).write);   // the clock went back
  EXPECT_TRUE(budget.admit("ctl", 5.1).write);  // refills from the last seen time
}

TEST(ClientLineBudget, FloodNoticeText) {
  EXPECT_EQ(ClientLineBudget::floodNotice("mcp", 1),
            "FLOODED \u2014 dropped 1 diagnostic line from 'mcp' (bound: 20/s, burst 40)");
  EXPECT_EQ(ClientLineBudget::floodNotice("client", 3),
            "FLOODED \u2014 dropped 3 diagnostic lines from 'client' (bound: 20/s, burst 40)");
}

TEST(ClientTraceLine, OneBoundedLine) {
  EXPECT_EQ(ClientTraceLine::body(""), "(empty line)");
  EXPECT_EQ(ClientTraceLine::body("a\nb\tc\x7f" "d\u2028e\u0085f"), "a b c d e f");
  std::string ascii(2000, 'x');
  EXPECT_EQ(ClientTraceLine::body(ascii), std::string(997, 'x') + "\u2026");
  EXPECT_EQ(ClientTraceLine::body(std::string(1000, 'y')), std::string(1000, 'y'));
  // Three-byte scalars never split: 332 of them (996 bytes) fit before the ellipsis.
  std::string wide;
  for (int i = 0; i < 400; ++i) wide += "\u20ac";
  auto cut = ClientTraceLine::body(wide);
  EXPECT_LE(cut.size(), 1000u);
  EXPECT_EQ(cut.size(), 332u * 3 + 3);
}

TEST(GatewayDiagnostic, FilesUnderTheCategoryAfterTheNotice) {
  std::vector<std::pair<std::string, std::string>> written;
  double clock = 0;
  GatewayDiagnostic door(
      std::make_shared<ClientLineBudget>(20, 40, 1),
      [&](std::string_view channel, const std::function<std::string()>& m) { written.emplace_back(channel, m()); },
      [&] { return clock; });
  for (int i = 0; i < 41; ++i) {
    auto reply = door.handle(wire::DiagnosticRequest::Log{" MCP ", "line"});
    EXPECT_EQ(reply, wire::GatewayResponse(wire::reply::Ok{}));
  }
  ASSERT_EQ(written.size(), 41u);
  EXPECT_EQ(written[0], (std::pair<std::string, std::string>{"mcp", "line"}));
  EXPECT_EQ(written[40].first, "door");
  door.handle(wire::DiagnosticRequest::Log{"somebody", "x"});
  door.handle(wire::DiagnosticRequest::Log{"other", ""});
  EXPECT_EQ(written[41], (std::pair<std::string, std::string>{"client", "x"}));
  EXPECT_EQ(written[42], (std::pair<std::string, std::string>{"client", "(empty line)"}));
}

wire::GatewayEvent front(wire::FrontRecording r) { return wire::GatewayEvent{wire::GatewayEvent::FrontState{r}}; }

TEST(GatewayEventHub, ReplaysTheLastEventAndKeepsOneEntryPerKey) {
  GatewayEventHub hub;
  std::vector<std::string> got;
  auto sink = [&](std::string tag) {
    return [&got, tag](const wire::GatewayEvent& e) {
      got.push_back(tag + ":" + std::to_string(static_cast<int>(std::get<0>(e.value).value)));
    };
  };
  hub.registerSubscriber(1, sink("a"));
  EXPECT_TRUE(got.empty());
  hub.publish(front(wire::FrontRecording::blocked));
  hub.registerSubscriber(2, sink("b"));  // replay, once
  hub.registerSubscriber(1, sink("a2"));  // replaces a, placed last, replayed
  EXPECT_EQ(hub.count(), 2u);
  hub.publish(front(wire::FrontRecording::full));
  hub.remove(2);
  hub.remove(99);
  hub.publish(front(wire::FrontRecording::none));
  EXPECT_EQ(got, (std::vector<std::string>{"a:2", "b:2", "a2:2", "b:0", "a2:0", "a2:4"}));
}

// A new subscriber learns the last of each kind: where the window is and where the
// memories stand (a Memories window opened after the last change reads it at once),
// whichever was published last; a later event of one kind replaces only its own.
TEST(GatewayEventHub, ReplaysTheLastEventOfEachKind) {
  GatewayEventHub hub;
  const auto moved = [](std::int64_t g, bool held) {
    return wire::GatewayEvent{wire::GatewayEvent::StoreMoved{g, held}};
  };
  hub.publish(front(wire::FrontRecording::blocked));
  hub.publish(moved(3, true));
  hub.publish(moved(4, false));
  std::vector<wire::GatewayEvent> got;
  hub.registerSubscriber(1, [&got](const wire::GatewayEvent& e) { got.push_back(e); });
  EXPECT_EQ(got, (std::vector<wire::GatewayEvent>{front(wire::FrontRecording::blocked), moved(4, false)}));
}

// The beacon publishes a state only when it differs from the last one it published: a
// window at rest hears nothing; a new memory's generation, or the terms' hold changing,
// is heard once.
TEST(StoreMovedBeacon, PublishesOnlyAChangedState) {
  auto index = recall::TextIndex::make({}, [](double, std::function<void()>) {});
  bool held = true;
  std::vector<wire::GatewayEvent> published;
  StoreMovedBeacon beacon(index, [&held] { return held; },
                          [&published](const wire::GatewayEvent& e) { published.push_back(e); });
  beacon.look();
  beacon.look();
  held = false;
  beacon.look();
  beacon.look();
  ASSERT_EQ(published.size(), 2u);
  const auto* first = std::get_if<wire::GatewayEvent::StoreMoved>(&published[0].value);
  const auto* second = std::get_if<wire::GatewayEvent::StoreMoved>(&published[1].value);
  ASSERT_TRUE(first && second);
  EXPECT_TRUE(first->held);
  EXPECT_FALSE(second->held);
  EXPECT_EQ(first->generation, second->generation);
}

}  // namespace
}  // namespace quorvan::daemon
