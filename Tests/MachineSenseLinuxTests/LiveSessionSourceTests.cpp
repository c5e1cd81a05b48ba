#include <gtest/gtest.h>

#include "Platforms/Linux/MachineSenseLinux/LiveSessionSource.h"

namespace quorvan::live {
namespace {

using engine::SessionSignal;

TEST(LiveSessionSource, LogindSignalsMapToSessionSignals) {
  struct Case {
    std::string member;
    std::optional<bool> arg;
    std::optional<SessionSignal> signal;
  };
  for (const auto& c : std::vector<Case>{{"Lock", std::nullopt, SessionSignal::screenLocked},
                                         {"Unlock", std::nullopt, SessionSignal::screenUnlocked},
                                         {"PrepareForSleep", true, SessionSignal::willSleep},
                                         {"PrepareForSleep", false, SessionSignal::didWake},
                                         {"PrepareForSleep", std::nullopt, std::nullopt},
                                         {"PrepareForShutdown", true, std::nullopt}}) {
    EXPECT_EQ(LiveSessionSource::signalFor(c.member, c.arg), c.signal) << c.member;
  }
}

TEST(LiveSessionSource, StartsAndStopsWithOrWithoutASystemBus) {
  for (int i = 0; i < 5; ++i) {
    LiveSessionSource source([](std::function<void()> f) { f(); });
    source.start([](SessionSignal) {});
    source.stop();
    source.stop();  // idempotent
  }
}

}  // namespace
}  // namespace quorvan::live
