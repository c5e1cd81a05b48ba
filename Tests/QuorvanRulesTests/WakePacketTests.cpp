// The prompt an unattended mod run receives: its exact shape, the window since the
// last success (first run, a clock step back, durations), empty file blocks dropped,
// and English stamps in the named zone.
#include <gtest/gtest.h>

#include "QuorvanRules/Delivery/Mods/WakePacket.h"

using namespace quorvan;
using namespace quorvan::rules;

namespace {

const std::string kBerlin = "Europe/Berlin";
const engine::Instant kNow(1797354300);  // Tue 2026-12-15 18:05 in Berlin

ModTrigger trigger(const std::string& line) { return std::get<ModTrigger>(ModTrigger::parse(line)); }

InstalledMod mod(std::string data, std::string behaviorText, const std::string& line = "cron 0 18 * * *") {
  ModBehavior b;
  b.name = "digest";
  b.trigger = trigger(line);
  b.text = std::move(behaviorText);
  return InstalledMod("tasks", "/code/app", std::move(data), {b}, "", ModRouting{}, "");
}

}  // namespace

TEST(WakePacket, RendersTheWholePacket) {
  auto m = mod("# data\nkeep it\n", "Summarise the day.\n");
  EXPECT_EQ(WakePacket::render(m, m.behaviors[0], "RUN-1", kNow, engine::Instant(kNow.seconds - 86400), kBerlin,
                               "/home/u/.quorvan/mods/tasks/runs/r.json"),
            "You are the \"digest\" behavior of the \"tasks\" mod, running at wake time. The Quorvan daemon spawned "
            "you unattended on this behavior's trigger (cron 0 18 * * *); there is no human watching this session.\n"
            "\n"
            "run-id: RUN-1\n"
            "now: Tue 2026-12-15 \xC2\xB7 6:05 PM (Europe/Berlin)\n"
            "window: since Mon 2026-12-14 \xC2\xB7 6:05 PM (your last successful run) \xE2\x80\x94 1d ago\n"
            "scope: /code/app\n"
            "output: your FINAL message is the report \xE2\x80\x94 write it there. The daemon banks this whole "
            "session's JSON at /home/u/.quorvan/mods/tasks/runs/r.json; nothing you write anywhere else is kept.\n"
            "\n"
            "\xE2\x80\x94\xE2\x80\x94\xE2\x80\x94 data.md \xE2\x80\x94\xE2\x80\x94\xE2\x80\x94\n"
            "\n"
            "# data\nkeep it\n\n"
            "\n"
            "\xE2\x80\x94\xE2\x80\x94\xE2\x80\x94 behaviors/digest.md \xE2\x80\x94\xE2\x80\x94\xE2\x80\x94\n"
            "\n"
            "Summarise the day.\n");
}

TEST(WakePacket, WindowsBlocksAndTriggers) {
  const auto windowAfter = [](std::optional<double> gap) {
    return WakePacket::window(kNow, gap ? std::optional(engine::Instant(kNow.seconds - *gap)) : std::nullopt, kBerlin);
  };
  EXPECT_EQ(windowAfter(std::nullopt),
            "this is this behavior's first run on this machine \xE2\x80\x94 there is no previous window");
  const std::pair<double, std::string> gaps[] = {{-300, " 0s ago"}, {7200, " 2h ago"}, {7260, " 121m ago"}, {86405, " 86405s ago"}};
  for (const auto& [gap, tail] : gaps) {
    auto w = windowAfter(gap);
    EXPECT_EQ(w.substr(w.size() - tail.size()), tail) << gap;
  }

  // Blank data and an empty behavior drop their blocks: the packet ends on the output line.
  auto m = mod(" \n\t\n", "", "on day-closed");
  auto packet = WakePacket::render(m, m.behaviors[0], "", kNow, std::nullopt, kBerlin, "r.json");
  EXPECT_NE(packet.find("trigger (on day-closed, min-gap 1h); there"), std::string::npos) << packet;
  EXPECT_NE(packet.find("\nrun-id: \n"), std::string::npos);
  const std::string end = "; nothing you write anywhere else is kept.";
  EXPECT_EQ(packet.substr(packet.size() - end.size()), end);
  EXPECT_EQ(packet.find("\xE2\x80\x94\xE2\x80\x94\xE2\x80\x94"), std::string::npos);

  // English stamps in the named zone, whatever the zone's own abbreviation.
  EXPECT_EQ(WakePacket::stamp(engine::Instant(1797267600 - 9 * 3600), "America/New_York"), "Mon 2026-12-14 \xC2\xB7 3:00 AM");
  EXPECT_NE(WakePacket::render(m, m.behaviors[0], "R", kNow, std::nullopt, "America/New_York", "r").find(
                "now: Tue 2026-12-15 \xC2\xB7 12:05 PM (America/New_York)"),
            std::string::npos);
}
