// quorvan-hook's entry and serve flow: flags, the harness registry, the lanes in order
// within one deadline, the context budget, the one reply, then one telemetry line.
// Every path exits 0.
#pragma once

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
std::optional<std::string> readAll();
}

namespace Witness {
void warnIfCwdWitnessesDisagree(const std::optional<std::string>& payloadCwd);
}

namespace Hook {
inline constexpr double kDeadlineSeconds = 2.5;
int run(const std::vector<std::string>& arguments);
int serve(const HarnessAdapter& adapter, std::optional<HookSlot> slot, const Environment& environment);
int silence(const HarnessAdapter& adapter);
// One print of the text plus "\n" on standard output; failures are ignored.
void print(std::string_view text);
Environment environmentSnapshot();
}  // namespace Hook

}  // namespace quorvan::hook
