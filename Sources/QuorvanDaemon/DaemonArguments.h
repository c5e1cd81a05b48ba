// The verdict on the daemon's command line: only the first argument decides, and any
// argument the daemon does not know is refused before anything is touched.
#pragma once

#include <string>
#include <variant>
#include <vector>

namespace quorvan::daemon {

struct DaemonArguments {
  struct Boot {
    bool operator==(const Boot&) const = default;
  };
  struct AecSelfTest {
    bool operator==(const AecSelfTest&) const = default;
  };
  struct StoreSelfTest {
    bool operator==(const StoreSelfTest&) const = default;
  };
  struct GrantProbe {
    bool operator==(const GrantProbe&) const = default;
  };
  struct Unknown {
    std::string argument;
    bool operator==(const Unknown&) const = default;
  };
  using Verdict = std::variant<Boot, AecSelfTest, StoreSelfTest, GrantProbe, Unknown>;

  static constexpr int usageExitCode = 64;
  // The whole argument list, the program's path first.
  static Verdict verdict(const std::vector<std::string>& arguments);
  // The usage text for an unknown argument (no line break after its last line).
  static std::string refusal(const std::string& argument);
};

}  // namespace quorvan::daemon
