// The user's Pause takes effect in capture before it is written: a store that refuses
// the write (a full disk) never keeps capture going. The pause holds, health says it
// was not saved while it holds, and a Resume clears it; the normal path stores it and
// says nothing. A Quit opens a hold in the timeline, so the agents' lines written while
// Quorvan is quit are kept out at the next start.
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "QuorvanDaemon/Gateway/Doors/GatewayControl.h"
#include "QuorvanDaemon/PauseSaving.h"
#include "QuorvanEngine/Capture/Cadence.h"
#include "QuorvanEngine/Capture/HoldTimeline.h"
#include "QuorvanEngine/Data/InMemoryDataStore.h"

namespace quorvan::daemon {
namespace {

class RefusingStore final : public engine::InMemoryDataStore {
 public:
  bool refuse = false;
  void putSetting(const std::string& key, const std::string& value) override {
    if (refuse && key.starts_with("paused")) throw std::runtime_error("disk full");
    InMemoryDataStore::putSetting(key, value);
  }
};

// The live switch behind the door, as the daemon has it.
class SwitchCapture final : public CaptureControl {
 public:
  std::shared_ptr<engine::CaptureSwitch> sw = std::make_shared<engine::CaptureSwitch>(false, 0);
  void pause() override { sw->pause(); }
  void resume() override { sw->resume(1); }
  void setRules(const engine::ExclusionList&) override {}
  void setWords(const engine::WordList&) override {}
  void holdRules(const std::optional<std::string>&) override {}
  void bankFavicon(const std::string&) override {}
};

wire::ControlRequest pauseFor(int minutes) { return wire::ControlRequest{wire::ControlRequest::PauseFor{minutes}}; }
wire::ControlRequest stop() { return wire::ControlRequest{wire::ControlRequest::Pause{}}; }

TEST(PauseGuard, APauseHoldsInCaptureWhetherOrNotTheStoreTakesItAndSaysWhenItDidNot) {
  struct Case {
    const char* name;
    wire::ControlRequest request;
    bool refuse;
    const char* said;  // health's words while it holds; empty: nothing to say
  };
  const std::vector<Case> cases = {
      {"Pause 15 minutes, stored", pauseFor(15), false, ""},
      {"Stop, stored", stop(), false, ""},
      {"Pause 15 minutes, the disk full",
       pauseFor(15), true, "the pause could not be saved (disk full) \u2014 it holds until Quorvan restarts, which would record again"},
      {"Stop, the disk full", stop(), true,
       "the stop could not be saved (disk full) \u2014 it holds until Quorvan restarts, which would record again"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PauseSaving::forget();
    auto store = std::make_shared<RefusingStore>();
    store->refuse = c.refuse;
    auto capture = std::make_shared<SwitchCapture>();
    GatewayControl control;
    control.store = store;
    control.capture = capture;
    control.clock = [] { return 1'700'000'000.0; };
    control.handle(c.request);
    EXPECT_TRUE(capture->sw->halted());  // held in capture, either way
    EXPECT_EQ(PauseSaving::sentence(), c.said);
    EXPECT_EQ(store->setting("paused"), c.refuse ? std::nullopt : std::optional<std::string>("true"));
    // Health names the pause's own resume time, stored or not.
    const bool timed = std::holds_alternative<wire::ControlRequest::PauseFor>(c.request.value);
    EXPECT_EQ(PauseSaving::until().has_value(), timed);
    store->refuse = false;
    control.handle(wire::ControlRequest{wire::ControlRequest::Resume{}});
    EXPECT_FALSE(capture->sw->halted());
    EXPECT_EQ(PauseSaving::sentence(), "");
    EXPECT_EQ(store->setting("paused"), "false");
  }
  PauseSaving::forget();
}

TEST(PauseGuard, AStopAskedAtTheDoorOpensAQuitInTheTimeline) {
  auto store = std::make_shared<engine::InMemoryDataStore>();
  auto holds = std::make_shared<engine::HoldTimeline>([](const std::string&) { return true; }, [] { return 500.0; });
  int stops = 0;
  GatewayControl control;
  control.store = store;
  control.holds = holds;
  control.shutdown = [&](const std::optional<std::string>&) { ++stops; };
  control.handle(wire::ControlRequest{wire::ControlRequest::Shutdown{}});
  EXPECT_EQ(stops, 1);
  EXPECT_TRUE(holds->isOpen(engine::ChosenHold::quit));
  EXPECT_EQ(holds->holdAt(499.0), std::nullopt);
  EXPECT_EQ(holds->holdAt(501.0), engine::ChosenHold::quit);
}

// Before a store is made (a fresh home waiting for the terms) a stop is still the user's
// to ask; every other control answers that no store is open.
TEST(PauseGuard, WithoutAStoreOnlyAStopIsCarriedOut) {
  int stops = 0;
  GatewayControl control;
  control.shutdown = [&](const std::optional<std::string>&) { ++stops; };
  const auto stopped = control.handle(wire::ControlRequest{wire::ControlRequest::Shutdown{}});
  EXPECT_EQ(stopped.as<wire::reply::Failure>(), nullptr) << wire::GatewayResponse::payload(stopped);
  EXPECT_EQ(stops, 1);
  const auto paused = control.handle(wire::ControlRequest{wire::ControlRequest::Pause{}});
  const auto* refused = paused.as<wire::reply::Failure>();
  ASSERT_NE(refused, nullptr);
  EXPECT_NE(refused->message.find("no store is open"), std::string::npos) << refused->message;
  EXPECT_EQ(stops, 1);
}

}  // namespace
}  // namespace quorvan::daemon
