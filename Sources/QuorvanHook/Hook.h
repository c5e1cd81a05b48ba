// quorvan-hook's entry and serve flow: flags, the harness registry, the lanes in order
// within one deadline, the context budget, the one reply, then one telemetry line.
// Every path exits 0.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "QuorvanHook/Harness/Harness.h"
#include "QuorvanHook/Telemetry/Telemetry.h"

namespace quorvan::hook {

enum class HookSlot { rules, index, recall, pretool };

namespace SlotFlag {
std::vector<std::string> knownNames();
std::optional<HookSlot> named(std::string_view name);
}  // namespace SlotFlag

namespace CommandFlag {
// The first argument that matches decides: "--flag value" or "--flag=value"; empty is none.
std::optional<std::string> value(std::string_view flag, const std::vector<std::string>& arguments);
}  // namespace CommandFlag

namespace HarnessFlag {
struct Outcome {
  enum class Kind { found, unknown, missing };
  Kind kind = Kind::missing;
  const HarnessAdapter* adapter = nullptr;
  std::string name;
};
Outcome parse(const std::vector<std::string>& arguments);
}  // namespace HarnessFlag

namespace RulesCardFlag {
bool isOn(const Environment& environment);
}

namespace StandardInput {
// The agents' events are a few kilobytes; anything past this is not an event we can use.
inline constexpr std::size_t kMaxBytes = 4u << 20;
struct Read {
  std::string head;        // at most kMaxBytes bytes, from the start of the input
  bool overflowed = false;  // the input went on past kMaxBytes (the rest was never read)
};
// Reads standard input to its end, keeping at most `limit` bytes: a longer input is
// left unread past the cap. Gives up at the deadline (monotonic nanoseconds); absent on
// a read error or when the deadline passed first.
std::optional<Read> readCapped(std::size_t limit, std::int64_t deadlineNanos);
}

namespace Witness {
void warnIfCwdWitnessesDisagree(const std::optional<std::string>& payloadCwd);
}

namespace Hook {
// The agents give a hook 3 s: the lanes share 1.8 s, and the belt's watchdog ends the
// hook with its silence at 2.3 s whatever it is stuck in, leaving room for a loaded
// machine to start and end the process.
inline constexpr double kDeadlineSeconds = 1.8;
inline constexpr double kWatchdogSeconds = 2.3;
// Never throws; always 0.
int run(const std::vector<std::string>& arguments);
int dispatch(const std::vector<std::string>& arguments);
int serve(const HarnessAdapter& adapter, std::optional<HookSlot> slot, const Environment& environment);
int silence(const HarnessAdapter& adapter);
// One print of the text plus "\n" on standard output; failures are ignored.
void print(std::string_view text);
Environment environmentSnapshot();
}  // namespace Hook

}  // namespace quorvan::hook
