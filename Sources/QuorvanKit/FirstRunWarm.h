// FirstRunWarm: runs the agent hook once per build, under a time leash, with a
// harmless warm-up prompt, and records the run in the marker "warmed-build" in the
// support root so that the same build never warms twice. `run` blocks its caller (up
// to the leash and 2 s more) and never throws; call it away from a UI thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace quorvan::kit::FirstRunWarm {

inline constexpr std::string_view markerFileName = "warmed-build";
inline constexpr double productionLeash = 20;
inline constexpr std::size_t payloadPipeBound = 16384;

enum class Outcome { ok, timeout, failed };
std::string_view rawValue(Outcome o);

struct Marker {
  std::string build;
  Outcome outcome = Outcome::ok;
  std::int64_t milliseconds = 0;
  bool operator==(const Marker&) const = default;
  // "build=<b> outcome=<o> ms=<n>\n"
  std::string line() const;
};

struct Warmed {
  Outcome outcome;
  std::int64_t milliseconds;
  bool operator==(const Warmed&) const = default;
};
struct AlreadyWarm {
  bool operator==(const AlreadyWarm&) const = default;
};
using Result = std::variant<Warmed, AlreadyWarm>;

std::string path(std::string_view support);
std::optional<Marker> parse(const std::optional<std::string>& text);
bool isWarm(const std::optional<std::string>& marker, const std::string& build);
bool isWarmAt(const std::string& at, const std::string& build);
std::string payload(std::string_view home);

// `log` receives the setup-log lines (SetupLog::line when empty).
Result run(const std::string& hook, const std::string& build, const std::string& marker, double leash,
           const std::string& home, const std::function<void(const std::string&)>& log = {});
// Starts the hook once with "--harness claude-code", feeds it `input` and waits up to
// the leash; a hook still running then is killed.
Outcome fire(const std::string& hook, std::string_view input, double leash,
             const std::function<void(const std::string&)>& log);

}  // namespace quorvan::kit::FirstRunWarm
