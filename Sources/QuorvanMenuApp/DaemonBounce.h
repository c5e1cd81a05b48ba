// DaemonBounce: whether the running daemon is older than this menu app, so that its
// service is restarted and every process of the product runs one build (an update or a
// reinstall replaced the programs while the old daemon kept running). Build numbers
// are decimal integers; anything else is no build. Pure; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quorvan::menu::DaemonBounce {

enum class Verdict { leaveAlone, kickstart };

// Digits 0-9 only, fitting a 64-bit signed integer; none otherwise (empty, spaces, "3.4").
std::optional<std::int64_t> build(const std::optional<std::string>& text);
// kickstart only when both builds are known and the daemon's is strictly smaller.
Verdict decide(const std::optional<std::string>& ownBuild, const std::optional<std::string>& daemonBuild);

}  // namespace quorvan::menu::DaemonBounce
